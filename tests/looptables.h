#pragma once
// Tables of what the two loops must do, shared by the tests of the loops in
// calc and by the window tests, which check that the window wires them alike.
#include <cmath>
#include <cstdint>

#include "calc/view/viewpoint.h"

namespace looptables {

// A flight from DurationFrom to DurationTo with rho 1.5 lasts
// Round(S * 1000 / (speed position / 10)) ms.
inline constexpr TViewPoint DurationFrom{0, 0, 300};
inline constexpr TViewPoint DurationTo{1000, 0, 300};
inline constexpr double DurationRho = 1.5;
struct TDurationCase {
  int Speed;       // speed slider position
  int DurationMs;  // the flight's length
};
inline constexpr TDurationCase DurationCases[] = {{10, 2710}, {15, 1806}, {50, 542}, {1, 27096}};

// Holding a zoom button from altitude 300: the altitude after heldMs since
// the first tick halves (in) or doubles (out) every second.
struct TZoomCase {
  bool In;          // the zoom-in button, else zoom-out
  uint32_t HeldMs;  // from the first tick to the frame the release follows
  double Altitude;  // level-0 pixels
};
inline const TZoomCase ZoomCases[] = {
    {true, 1000, 150},
    {false, 1000, 600},
    {true, 1500, 300 * std::pow(0.5, 1.5)},
    {false, 2000, 1200},
};

}  // namespace looptables
