#include "calc/navigator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "calc/zelkmath.h"
#include "platform/fpu.h"
#include "platform/tickcount.h"

namespace {

constexpr int MinSliderPosition = 1;

// Round(v) = target for the early exit: the view is rounded, the target is
// compared as it is. A view that is not finite never matches.
bool RoundsTo(double v, double target) {
  return std::isfinite(v) && static_cast<double>(platform::Round64(v)) == target;
}

}  // namespace

void TNavigator::NavigateTo(TViewPoint Target) {
  if (FHost.Closing()) return;
  const TViewPoint start = FHost.View();
  if (RoundsTo(start.X, Target.X) && RoundsTo(start.Y, Target.Y) && RoundsTo(start.Altitude, Target.Altitude)) {
    FHost.ShowStatus("Ready");
    return;
  }

  TNavigationLoops::TEntry entry(FLoops);
  // A slider moved during the flight changes the next one, not this one.
  const int rhoPosition = std::max(MinSliderPosition, FHost.RhoPosition());
  const int speedPosition = std::max(MinSliderPosition, FHost.SpeedPosition());
  std::optional<TZelkmath> path;
  path.emplace(start, Target, static_cast<double>(rhoPosition) / 10);
  const uint32_t startTick = platform::GetTickCount();

  // After every pump: a close ends the flight where it is; a newer flight or
  // zoom that ran inside the pump owns the view, so this one must neither draw
  // nor move it again.
  const auto interrupted = [&] {
    if (FHost.Closing()) return true;
    if (entry.Current()) return false;
    path.reset();
    FHost.ShowStatus("Ready");  // a zoom that superseded us leaves "Zooming" behind
    return true;
  };

  FHost.ShowStatus("Zooming");
  if (interrupted()) return;

  const double s = path->PathLength();
  // Extended precision as the rest of the timing; Round saturates, so an
  // enormous length cannot overflow the 32-bit duration.
  const long double speed = static_cast<long double>(speedPosition) / 10;
  const int32_t duration = std::isfinite(s) ? platform::Round(static_cast<long double>(s) * 1000 / speed) : 0;

  if (duration == 0) {
    // No time to show anything: straight to the target.
    FHost.SetView(Target);
    FHost.DrawViewFrame(Target);
  } else {
    for (;;) {
      const int32_t elapsed = platform::TickDiff(platform::GetTickCount(), startTick);
      // A clock read before the start would extrapolate the path backwards.
      const int32_t f = std::min(duration, std::max<int32_t>(elapsed, 0));
      const double t = static_cast<double>(f) / duration;
      const TViewPoint frame = path->PointAt(t * s);
      FHost.SetView(frame);
      FHost.PaintViewFast(frame, FHost.ZoomFilterChecked());
      FHost.DrawViewFrame(frame);
      FHost.ShowStatus("Zooming");
      if (interrupted()) return;
      if (!(elapsed < duration)) break;
    }
  }

  // The path's end misses the finish by rounding; the target is exact.
  FHost.SetView(Target);
  FHost.MapPaintBoxPaint();
  path.reset();
  FHost.ShowStatus("Ready");
}
