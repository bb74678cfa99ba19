#include "calc/flight/pinchzoom.h"

#include <algorithm>
#include <cmath>

#include "calc/view/viewmath.h"

void TPinchZoom::Begin(double x, double y) {
  if (FHost.Closing()) return;
  FEntry.emplace(FLoops);
  FSuperseded = false;
  FStart = FHost.View();
  FStartX = x;
  FStartY = y;
  FScale = 1;
}

void TPinchZoom::Update(double factor, double x, double y, int boxWidth, int boxHeight) {
  if (FSuperseded) return;
  if (!FEntry) Begin(x, y);
  if (!FEntry) return;
  if (!FEntry->Current()) {
    // A newer flight has taken the view over: the fingers no longer steer
    // until they have left.
    FEntry.reset();
    FSuperseded = true;
    return;
  }
  if (!(factor > 0) || !std::isfinite(factor)) return;
  // The scale gathered stays within what the altitude range allows, so that
  // spreading the fingers again after the limit zooms back at once.
  const TAltitudeRange range = FHost.AltitudeRange();
  const double altitude = ClampAltitude(FStart.Altitude, range);
  FScale = std::clamp(FScale * factor, altitude / range.Max, altitude / range.Min);
  const TViewPoint view = ZoomedAboutView(FStart, FStartX, FStartY, x, y, 1 / FScale, boxWidth, boxHeight, range);
  FHost.SetView(view);
  FHost.ShowFrame(view, FHost.ZoomFilterChecked());
  FHost.MoveOverviewFrame(view);
}

void TPinchZoom::End() {
  FSuperseded = false;
  if (!FEntry) return;
  const bool owned = FEntry->Current();
  FEntry.reset();
  if (!owned || FHost.Closing()) return;
  FHost.ShowAtRest();
  FHost.PumpWithStatus("Ready");
}
