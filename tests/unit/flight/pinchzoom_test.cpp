#include "calc/flight/pinchzoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "calc/view/viewmath.h"
#include "platform/tickcount.h"
#include "unit/flight/fakenavigationhost.h"

namespace {

using Host = TFakeNavigationHost;

// The map point under continuous box position (x, y) of a w × h box.
double MapXAt(const TViewPoint& v, double x, int w, int h) { return v.X + (x - w / 2.0) * v.Altitude / std::min(w, h); }
double MapYAt(const TViewPoint& v, double y, int w, int h) { return v.Y + (y - h / 2.0) * v.Altitude / std::min(w, h); }

TEST(ZoomedAboutView, TheMapPointUnderFromEndsUnderTo) {
  struct Case {
    int w, h;
    double fromX, fromY, toX, toY, factor;
  };
  const Case cases[] = {
      {622, 527, 311, 263.5, 311, 263.5, 0.5},     // about the centre: the centre stays
      {622, 527, 0, 0, 0, 0, 0.25},                // about a corner
      {622, 527, 100.25, 400.75, 180, 300, 0.8},   // the fingers moved while spreading
      {400, 600, 350, 20, 10, 590, 3},             // portrait, zooming out
      {622, 527, 621.9, 526.9, 0.1, 0.1, 1},       // no zoom: a pan
  };
  const TViewPoint view{1000, 800, 300};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " from " << c.fromX << "," << c.fromY << " to "
                                      << c.toX << "," << c.toY << " x" << c.factor);
    const TViewPoint z = ZoomedAboutView(view, c.fromX, c.fromY, c.toX, c.toY, c.factor, c.w, c.h, {1, 1e9});
    EXPECT_DOUBLE_EQ(z.Altitude, 300 * c.factor);
    EXPECT_NEAR(MapXAt(z, c.toX, c.w, c.h), MapXAt(view, c.fromX, c.w, c.h), 1e-9);
    EXPECT_NEAR(MapYAt(z, c.toY, c.w, c.h), MapYAt(view, c.fromY, c.w, c.h), 1e-9);
  }
  // Held at the range's end, a zoom about a still point moves nothing; with
  // no box there is no point to keep.
  EXPECT_EQ(ZoomedAboutView({1000, 800, 1}, 17.5, 3.5, 17.5, 3.5, 0.5, 622, 527, {1, 1e9}), (TViewPoint{1000, 800, 1}));
  EXPECT_EQ(ZoomedAboutView({5, 6, 300}, 10, 10, 90, 90, 2, 0, 0, {1, 1e9}), (TViewPoint{5, 6, 600}));
}

class PinchZoomTest : public ::testing::Test {
 protected:
  static constexpr int W = 600, H = 400;
  platform::TManualClock FClock{5000};
  platform::TScopedTickSource FScope{&FClock};
  Host FHost{FClock};
  TNavigationLoops FLoops;
  TPinchZoom FPinch{FHost, FLoops};
};

// Spreading by 1.25 four times and moving the fingers: the altitude is the
// start's over the whole spread, the start point stays under the fingers,
// every step a fast frame with the overview frame, the end filtered and
// "Ready".
TEST_F(PinchZoomTest, ZoomsAboutTheFingersAndEndsAtRest) {
  FHost.FView = {1000, 800, 300};
  FHost.Filter = false;
  FPinch.Begin(150, 100);
  EXPECT_EQ(FLoops.Busy(), 1);
  double x = 150, y = 100;
  for (int i = 0; i < 4; ++i) FPinch.Update(1.25, x += 10, y += 5, W, H);
  const TViewPoint end = FHost.FView;
  EXPECT_NEAR(end.Altitude, 300 / std::pow(1.25, 4), 1e-9);
  EXPECT_NEAR(MapXAt(end, 190, W, H), MapXAt({1000, 800, 300}, 150, W, H), 1e-9);
  EXPECT_NEAR(MapYAt(end, 120, W, H), MapYAt({1000, 800, 300}, 100, W, H), 1e-9);
  const auto frames = FHost.CallsOf(Host::PaintViewFastCall);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_FALSE(frames.back().Flag);
  EXPECT_EQ(frames.back().View, end);
  EXPECT_EQ(FHost.CallsOf(Host::DrawViewFrameCall).size(), 4u);
  EXPECT_TRUE(FHost.CallsOf(Host::MapPaintBoxPaintCall).empty());

  FPinch.End();
  const auto paints = FHost.CallsOf(Host::MapPaintBoxPaintCall);
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_EQ(paints[0].View, end);
  EXPECT_EQ(FHost.LastStatus(), "Ready");
  EXPECT_EQ(FLoops.Busy(), 0);
  EXPECT_FALSE(FPinch.Active());
}

// At the range's end the spread stops gathering: pinching back after
// spreading far past the lowest altitude zooms out at once.
TEST_F(PinchZoomTest, SpreadBeyondTheLimitIsNotStoredUp) {
  FHost.FView = {1000, 800, 300};
  FHost.Range = {10, 1e6};
  FPinch.Begin(W / 2.0, H / 2.0);
  FPinch.Update(1000, W / 2.0, H / 2.0, W, H);
  EXPECT_EQ(FHost.FView.Altitude, 10);
  FPinch.Update(0.5, W / 2.0, H / 2.0, W, H);
  EXPECT_DOUBLE_EQ(FHost.FView.Altitude, 20);
}

TEST_F(PinchZoomTest, FactorsThatAreNoSpreadAreIgnored) {
  FHost.FView = {1000, 800, 300};
  FPinch.Begin(10, 10);
  for (double factor : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    FPinch.Update(factor, 10, 10, W, H);
  }
  EXPECT_EQ(FHost.FView, (TViewPoint{1000, 800, 300}));
  EXPECT_TRUE(FHost.CallsOf(Host::PaintViewFastCall).empty());
}

// An update without a begin (a touch screen's first event) begins there.
TEST_F(PinchZoomTest, FirstUpdateBegins) {
  FHost.FView = {1000, 800, 300};
  FPinch.Update(2, 100, 100, W, H);
  EXPECT_TRUE(FPinch.Active());
  EXPECT_DOUBLE_EQ(FHost.FView.Altitude, 150);
  EXPECT_NEAR(MapXAt(FHost.FView, 100, W, H), MapXAt({1000, 800, 300}, 100, W, H), 1e-9);
}

// A flight started while the fingers are down (a key, a city) takes the view
// over: the rest of the pinch neither moves nor draws it, and its end draws
// nothing.
TEST_F(PinchZoomTest, ANewerFlightEndsThePinch) {
  FHost.FView = {1000, 800, 300};
  FPinch.Begin(100, 100);
  FPinch.Update(1.5, 100, 100, W, H);
  const TViewPoint pinched = FHost.FView;
  {
    TNavigationLoops::TEntry flight(FLoops);
    FHost.FView = {5, 5, 50};
  }
  FPinch.Update(1.5, 100, 100, W, H);
  FPinch.Update(1.5, 120, 100, W, H);
  FPinch.End();
  EXPECT_EQ(FHost.FView, (TViewPoint{5, 5, 50}));
  EXPECT_EQ(FHost.CallsOf(Host::PaintViewFastCall).back().View, pinched);
  EXPECT_TRUE(FHost.CallsOf(Host::MapPaintBoxPaintCall).empty());
  EXPECT_TRUE(FHost.CallsOf(Host::ShowStatusCall).empty());
  EXPECT_EQ(FLoops.Busy(), 0);
}

// Closing: nothing is drawn from a pyramid about to go.
TEST_F(PinchZoomTest, NothingDrawnOnceClosing) {
  FPinch.Begin(100, 100);
  FHost.FClosing = true;
  FPinch.End();
  EXPECT_TRUE(FHost.CallsOf(Host::MapPaintBoxPaintCall).empty());
  EXPECT_EQ(FLoops.Busy(), 0);
}

}  // namespace
