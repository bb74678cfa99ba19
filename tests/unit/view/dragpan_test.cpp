#include "calc/view/dragpan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "calc/view/viewmath.h"

namespace {

// The map pixel under the pointer is the one it was grabbed on, exactly as
// ScreenToMap maps it, and the centre keeps close to the pointer's own way
// (no drift): within the two level-0 pixels that ScreenToMap's truncation
// may take (pointers left of or above the box truncate the other way), and
// what rounding the spans adds over the way.
TEST(DraggedView, KeepsTheGrabbedMapPixelUnderThePointer) {
  struct Case {
    TViewPoint start;
    int w, h;
    platform::TPoint from, to;
  };
  const Case cases[] = {
      {{1000, 800, 300}, 622, 527, {311, 263}, {0, 0}},        // zoomed in: a level-0 pixel spans two box pixels
      {{1000, 800, 300}, 622, 527, {311, 263}, {312, 264}},
      {{1000, 800, 300}, 622, 527, {5, 7}, {620, 520}},
      {{1000.5, 799.25, 4100}, 622, 527, {100, 400}, {101, 399}},  // zoomed out: a box pixel spans eight
      {{-3.75, 12, 999}, 527, 622, {0, 621}, {526, 0}},       // portrait box, odd span
      {{5e6, -5e6, 30}, 1244, 1054, {600, 500}, {-200, 2000}},  // pointer outside the box
      {{0, 0, 300}, 640, 480, {320, 240}, {320, 240}},        // no move
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " (" << c.from.X << "," << c.from.Y << ") to ("
                                      << c.to.X << "," << c.to.Y << ")");
    const TViewPoint v = DraggedView(c.start, c.from, c.to, c.w, c.h);
    const platform::TPoint grabbed = ScreenToMap(c.start, c.w, c.h, c.from);
    const platform::TPoint under = ScreenToMap(v, c.w, c.h, c.to);
    EXPECT_EQ(under.X, grabbed.X);
    EXPECT_EQ(under.Y, grabbed.Y);
    EXPECT_EQ(v.Altitude, c.start.Altitude);
    const double scale = c.start.Altitude / std::min(c.w, c.h);
    const double slack = 2.0 + (std::abs(c.to.X - c.from.X) + std::abs(c.to.Y - c.from.Y)) / 2.0 / std::min(c.w, c.h);
    EXPECT_LE(std::abs(v.X - (c.start.X - (c.to.X - c.from.X) * scale)), slack);
    EXPECT_LE(std::abs(v.Y - (c.start.Y - (c.to.Y - c.from.Y) * scale)), slack);
  }
  EXPECT_EQ(DraggedView({0, 0, 300}, {320, 240}, {320, 240}, 640, 480), (TViewPoint{0, 0, 300}));
  EXPECT_EQ(DraggedView({7, 8, 300}, {1, 1}, {50, 50}, 0, 480), (TViewPoint{7, 8, 300}));  // no box
}

// Dragging pixel by pixel moves the map with the pointer, never back (but
// for the margin that keeps the centre off a rounding tie).
TEST(DraggedView, FollowsThePointerSteadily) {
  const TViewPoint start{1000, 800, 150};  // four box pixels a level-0 pixel
  double last = start.X;
  for (int x = 300; x <= 340; ++x) {
    const TViewPoint v = DraggedView(start, {300, 200}, {x, 200}, 600, 600);
    EXPECT_LE(v.X, last + 0.002) << x;
    last = v.X;
  }
  EXPECT_LT(last, start.X - 9);
}

TEST(DragPan, GrabsOnlyBeyondTheDragDistance) {
  const TViewPoint view{500, 400, 300};
  TDragPan drag;
  EXPECT_FALSE(drag.Move({10, 10}, view, 600, 400));  // no press
  drag.Press({100, 100}, 10);
  EXPECT_FALSE(drag.Move({105, 105}, view, 600, 400));  // ten along both axes: still a click
  EXPECT_FALSE(drag.Dragging());
  // The move that gets further grabs the map as it is shown now.
  const TViewPoint now{520, 410, 300};
  EXPECT_EQ(drag.Move({106, 105}, now, 600, 400), std::optional<TViewPoint>(now));
  EXPECT_TRUE(drag.Dragging());
  // Later moves keep the grabbed point, even back inside the distance.
  EXPECT_EQ(drag.Move({101, 100}, view, 600, 400), std::optional<TViewPoint>(DraggedView(now, {106, 105}, {101, 100}, 600, 400)));
  EXPECT_TRUE(drag.Release());
  EXPECT_FALSE(drag.Move({300, 300}, view, 600, 400));
  EXPECT_FALSE(drag.Release());
  // A press released without a move is no drag.
  drag.Press({5, 5}, 10);
  EXPECT_FALSE(drag.Release());
}

}  // namespace
