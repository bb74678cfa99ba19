#include "calc/flight/zoomloop.h"

#include <cmath>

#include "calc/view/viewmath.h"
#include "platform/tickcount.h"

void TZoomLoop::Press(TDirection direction) {
  FTag = direction;
  if (FTimerEnabled) return;  // already on: the pending tick or the running loop stays as it is
  FTimerEnabled = true;
  FHost.SetZoomTimer(true, FTimerInterval);
}

void TZoomLoop::Release() {
  if (FTimerEnabled) {
    FTimerEnabled = false;
    // Off, Timer1 keeps the interval the next press waits for its first
    // tick; the loop still running puts its own back when it returns.
    FHost.SetZoomTimer(false, IdleInterval);
  }
  // After a close request the pyramid is about to go; nothing more is drawn.
  if (!FHost.Closing()) FHost.ShowAtRest();
}

void TZoomLoop::SetTimerInterval(int ms) {
  if (ms == FTimerInterval) return;
  FTimerInterval = ms;
  if (FTimerEnabled) FHost.SetZoomTimer(true, ms);
}

void TZoomLoop::Tick() {
  if (FHost.Closing() || !FTimerEnabled) return;
  TNavigationLoops::TEntry entry(FLoops);
  SetTimerInterval(LoopInterval);

  // The altitude follows the time since the start, not a product of frames.
  // It starts inside the range, so zooming out of an altitude of 0 still grows.
  uint32_t startTick = platform::GetTickCount();
  double a0 = ClampAltitude(FHost.View().Altitude, FHost.AltitudeRange());
  while (FTimerEnabled) {
    const double t = platform::TickDiff(platform::GetTickCount(), startTick) / 1000.0;
    TViewPoint view = FHost.View();
    const double factor = std::pow(FTag == ZoomInTag ? 0.5 : 2.0, t);
    view.Altitude = ClampAltitude(a0 * factor, FHost.AltitudeRange());
    FHost.SetView(view);
    FHost.ZoomAt(view, FTag == ZoomInTag);
    FHost.ShowFrame(view, FHost.ZoomFilterChecked());
    FHost.Pump();
    if (FHost.Closing()) return;
    if (!entry.Current()) {
      // A transition picked from the keyboard moved the view while the button
      // is held: zoom on from where it left the view, not from our old start.
      entry.Restart();
      startTick = platform::GetTickCount();
      a0 = ClampAltitude(FHost.View().Altitude, FHost.AltitudeRange());
    }
  }
  SetTimerInterval(IdleInterval);
}
