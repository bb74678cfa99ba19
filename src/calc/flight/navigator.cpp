#include "calc/flight/navigator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "calc/flight/zelkmath.h"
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

struct TNavigator::TRun {
  TRun(TNavigationLoops& loops, const TViewPoint& target) : Entry(loops), Target(target) {}

  // Whether a move asked for now belongs to this flight: no zoom has taken
  // the view over since it started.
  bool Owns() const { return Entry.Current(); }

  TNavigationLoops::TEntry Entry;
  TViewPoint Target;                 // where the current leg goes, level-0 map pixels
  std::optional<TViewPoint> Next;    // a newer move's target, taken after the pump that brought it
};

std::optional<TViewPoint> TNavigator::RunningTarget() const {
  if (FRun == nullptr || !FRun->Owns()) return std::nullopt;
  return FRun->Next.value_or(FRun->Target);
}

void TNavigator::NavigateTo(TViewPoint Target) {
  if (FHost.Closing()) return;
  if (FRun != nullptr && FRun->Owns()) {
    FRun->Next = Target;
    return;
  }
  TRun run(FLoops, Target);
  // Restored on every way out, exceptions included: an outer flight
  // superseded by a zoom is still on the stack below this one.
  struct TScope {
    TRun*& Slot;
    TRun* Outer;
    ~TScope() { Slot = Outer; }
  } scope{FRun, std::exchange(FRun, &run)};
  bool landed = false;
  while ((landed = Fly(run)) && run.Next) run.Target = *std::exchange(run.Next, std::nullopt);
  if (landed) FHost.FlightLanded();
}

bool TNavigator::Fly(TRun& run) {
  // After every pump: a close ends the flight where it is; a zoom that ran
  // inside the pump owns the view, so this flight must neither draw nor move
  // it again.
  const auto interrupted = [&] {
    if (FHost.Closing()) return true;
    if (run.Owns()) return false;
    // The zoom that superseded us leaves "Zooming" behind; a drag still going
    // on keeps it.
    if (!run.Entry.NewerRunning()) FHost.PumpWithStatus("Ready");
    return true;
  };
  const auto ended = [&] { return FHost.Closing() || !run.Owns(); };

  const TViewPoint start = FHost.View();
  if (RoundsTo(start.X, run.Target.X) && RoundsTo(start.Y, run.Target.Y) &&
      RoundsTo(start.Altitude, run.Target.Altitude)) {
    FHost.PumpWithStatus("Ready");
    return !ended();
  }

  bool firstLeg = true;
  // When the view was set to what it is: a new leg starts its clock there, so
  // its first frame is already one frame's time along and a stream of moves
  // never stalls the view.
  uint32_t viewTick = platform::GetTickCount();
  for (;;) {
    // A slider moved during a leg changes the next one, not this one.
    const int rhoPosition = std::max(MinSliderPosition, FHost.RhoPosition());
    const int speedPosition = std::max(MinSliderPosition, FHost.SpeedPosition());
    const TZelkmath path(FHost.View(), run.Target, static_cast<double>(rhoPosition) / 10);
    const uint32_t startTick = viewTick;
    const double s = path.PathLength();
    // Extended precision as the rest of the timing; Round saturates, so an
    // enormous length cannot overflow the 32-bit duration.
    const long double speed = static_cast<long double>(speedPosition) / 10;
    const int32_t duration = std::isfinite(s) ? platform::Round(static_cast<long double>(s) * 1000 / speed) : 0;
    FHost.FlightLeg(path, run.Target, duration);
    if (firstLeg) {
      firstLeg = false;
      FHost.PumpWithStatus("Zooming");
      if (interrupted()) return false;
      if (run.Next) {
        run.Target = *std::exchange(run.Next, std::nullopt);
        continue;
      }
    }

    if (duration == 0) {
      // No time to show anything: straight to the target.
      FHost.SetView(run.Target);
      FHost.MoveOverviewFrame(run.Target);
      break;
    }

    bool newLeg = false;
    for (;;) {
      const uint32_t now = platform::GetTickCount();
      const int32_t elapsed = platform::TickDiff(now, startTick);
      // A clock read before the start would extrapolate the path backwards.
      const int32_t f = std::min(duration, std::max<int32_t>(elapsed, 0));
      FHost.FlightAt(f);
      const double t = static_cast<double>(f) / duration;
      const TViewPoint frame = path.PointAt(t * s);
      FHost.SetView(frame);
      viewTick = now;
      FHost.ShowFrame(frame, FHost.ZoomFilterChecked());
      FHost.MoveOverviewFrame(frame);
      FHost.PumpWithStatus("Zooming");
      if (interrupted()) return false;
      if (run.Next) {
        // Taken over from this frame's view: no jump back, no stop.
        run.Target = *std::exchange(run.Next, std::nullopt);
        newLeg = true;
        break;
      }
      if (!(elapsed < duration)) break;
    }
    if (!newLeg) break;
  }

  // The path's end misses the finish by rounding; the target is exact.
  FHost.SetView(run.Target);
  FHost.ShowAtRest();
  FHost.PumpWithStatus("Ready");
  // A move during this last pump is still this flight's: the caller flies on.
  return !ended();
}
