#pragma once
#include <optional>

#include "calc/view/viewmath.h"
#include "calc/view/viewpoint.h"
#include "platform/rect.h"

// The rules by which the wheel and the arrow keys move the map view, kept
// from the window so that they are tested without one. The window reads the
// events, asks here for the target and hands it to the flight.
class TMapInput {
 public:
  // A wheel turn of delta eighths of a degree over the map box: the whole
  // notches it completes (positive away from the user). Fine-grained wheels
  // send parts of a notch, which add up; a turn the other way starts afresh.
  int WheelNotches(int delta);
  // The view notches (not 0) at box pixel p lead to: each multiplies the
  // altitude of the target the running wheel flight is heading for (or of
  // view, when none is), so that quick notches accumulate. Remembered as
  // the running wheel flight's target.
  TViewPoint WheelTarget(const TViewPoint& view, int notches, platform::TPoint p, int boxWidth, int boxHeight,
                         const TAltitudeRange& range);
  // No wheel flight owns the view any more (another flight, a drag, the
  // continuous zoom took over, or the flight ended): notches start from the
  // view again.
  void EndWheelFlight() { FWheelTarget.reset(); }

  // The view an arrow key leads to: a quarter of the view on by dx, dy from
  // view, at the altitude running (the target of the running flight, if
  // any) is heading for, so that the rise of each short flight of a held key
  // does not add up.
  static TViewPoint PanTarget(const TViewPoint& view, const std::optional<TViewPoint>& running, int dx, int dy,
                              int boxWidth, int boxHeight);

  // One whole notch of a wheel, in eighths of a degree.
  static constexpr int NotchDelta = 120;

 private:
  std::optional<TViewPoint> FWheelTarget;  // target of the running wheel flight, level-0 map pixels
  int FWheelDelta = 0;                     // wheel turn not yet a whole notch, eighths of a degree
};
