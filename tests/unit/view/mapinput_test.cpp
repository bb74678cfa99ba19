#include "calc/view/mapinput.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MapInput, WheelPartsAddUpToNotchesAndATurnBackStartsAfresh) {
  const struct {
    const char* Name;
    std::vector<int> Deltas;
    std::vector<int> Notches;  // after each delta
  } cases[] = {
      {"whole notches", {120, 240, -120}, {1, 2, -1}},
      {"parts of a notch", {40, 40, 40, 60, 60}, {0, 0, 1, 0, 1}},
      {"a turn back drops the part", {100, -30, -90}, {0, 0, -1}},
      {"the remainder carries", {170, 70}, {1, 1}},
      {"nothing turned", {0, 60, 0, 60}, {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMapInput input;
    std::vector<int> notches;
    for (const int delta : c.Deltas) notches.push_back(input.WheelNotches(delta));
    EXPECT_EQ(notches, c.Notches);
  }
}

TEST(MapInput, QuickNotchesMultiplyFromTheRunningWheelTarget) {
  const TAltitudeRange range{1, 1e9};
  const TViewPoint view{500, 400, 1000};
  const platform::TPoint p{100, 50};
  TMapInput input;
  const TViewPoint first = input.WheelTarget(view, 1, p, 400, 300, range);
  EXPECT_EQ(first, WheelZoomView(view, p, true, 400, 300, range));
  // The view has hardly moved yet: the next notch goes on from the target.
  const TViewPoint second = input.WheelTarget(view, 2, p, 400, 300, range);
  const TViewPoint once = WheelZoomView(first, p, true, 400, 300, range);
  EXPECT_EQ(second, WheelZoomView(once, p, true, 400, 300, range));
  // Once another flight takes over, notches start from the view again.
  input.EndWheelFlight();
  EXPECT_EQ(input.WheelTarget(view, -1, p, 400, 300, range), WheelZoomView(view, p, false, 400, 300, range));
}

TEST(MapInput, HeldArrowsPanAtTheAltitudeTheFlightIsHeadingFor) {
  const TViewPoint view{500, 400, 900};
  EXPECT_EQ(TMapInput::PanTarget(view, std::nullopt, 1, 0, 400, 300), PannedView(view, 1, 0, 400, 300));
  // Mid-flight the view has risen; the pan keeps the target's altitude.
  const TViewPoint running{600, 400, 300};
  EXPECT_EQ(TMapInput::PanTarget(view, running, 0, -1, 400, 300), PannedView({500, 400, 300}, 0, -1, 400, 300));
}

}  // namespace
