/*
 * Turns wheel deltas and arrow steps into target views, carrying two things between events: the
 * unfinished part of a notch and the target the wheel flight is heading for.
 */
#include "calc/view/mapinput.h"

#include <cstdlib>

int TMapInput::WheelNotches(int delta) {
  if (delta == 0) return 0;
  FWheelDelta = (FWheelDelta > 0) == (delta > 0) ? FWheelDelta + delta : delta;
  // Division truncates toward zero, so the remainder keeps its sign: 100 then 50 gives one notch
  // and leaves 30.
  const int notches = FWheelDelta / NotchDelta;
  FWheelDelta -= notches * NotchDelta;
  return notches;
}

TViewPoint TMapInput::WheelTarget(const TViewPoint& view, int notches, platform::TPoint p, int boxWidth,
                                  int boxHeight, const TAltitudeRange& range) {
  TViewPoint target = FWheelTarget.value_or(view);
  for (int i = 0; i < std::abs(notches); ++i) target = WheelZoomView(target, p, notches > 0, boxWidth, boxHeight, range);
  FWheelTarget = target;
  return target;
}

TViewPoint TMapInput::PanTarget(const TViewPoint& view, const std::optional<TViewPoint>& running, int dx, int dy,
                                int boxWidth, int boxHeight) {
  TViewPoint from = view;
  if (running) from.Altitude = running->Altitude;
  return PannedView(from, dx, dy, boxWidth, boxHeight);
}
