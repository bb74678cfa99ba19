#include "calc/flight/zoomloop.h"

#include <gtest/gtest.h>

#include <cmath>

#include "calc/flight/navigator.h"
#include "looptables.h"
#include "platform/tickcount.h"
#include "unit/flight/fakenavigationhost.h"

namespace {

using Host = TFakeNavigationHost;

class ZoomLoopTest : public ::testing::Test {
 protected:
  platform::TManualClock FClock{5000};
  platform::TScopedTickSource FScope{&FClock};
  Host FHost{FClock};
  TNavigationLoops FLoops;
  TZoomLoop FZoom{FHost, FLoops};
  TNavigator FNavigator{FHost, FLoops};

  // Press, the first tick 100 ms later, and the release in the pump after the
  // frame drawn heldMs after that tick.
  void Hold(TZoomLoop::TDirection direction, uint32_t heldMs) {
    FZoom.Press(direction);
    FClock.Advance(100);
    FHost.At(FClock.Now() + heldMs + FHost.StepMs, [&] { FZoom.Release(); });
    FZoom.Tick();
  }
};

TEST_F(ZoomLoopTest, AltitudeFollowsTheTimeHeld) {
  for (const auto& c : looptables::ZoomCases) {
    SCOPED_TRACE(c.HeldMs);
    FHost.Calls.clear();
    FHost.FView = {1234.5, 987, 300};
    Hold(c.In ? TZoomLoop::ZoomInTag : TZoomLoop::ZoomOutTag, c.HeldMs);
    EXPECT_NEAR(FHost.FView.Altitude, c.Altitude, 1e-6);
    EXPECT_EQ(FHost.FView.X, 1234.5);
    EXPECT_EQ(FHost.FView.Y, 987);
    // The first frame shows the view unchanged; the last is the one released.
    const auto frames = FHost.CallsOf(Host::PaintViewFastCall);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().View.Altitude, 300);
    EXPECT_EQ(frames.back().View, FHost.FView);
    // Status line and overview frame keep showing the view before the press.
    EXPECT_TRUE(FHost.CallsOf(Host::ShowStatusCall).empty());
    EXPECT_TRUE(FHost.CallsOf(Host::DrawViewFrameCall).empty());
    // The release draws the final view filtered, once.
    const auto paints = FHost.CallsOf(Host::MapPaintBoxPaintCall);
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(paints[0].View, FHost.FView);
    EXPECT_EQ(FLoops.Busy(), 0);
  }
}

TEST_F(ZoomLoopTest, TimerIsArmedByPressQuietDuringTheLoopAndBackTo100After) {
  FHost.Filter = false;
  Hold(TZoomLoop::ZoomInTag, 300);
  const auto timer = FHost.CallsOf(Host::SetZoomTimerCall);
  ASSERT_EQ(timer.size(), 3u);
  EXPECT_TRUE(timer[0].Flag);
  EXPECT_EQ(timer[0].Interval, 100);
  EXPECT_TRUE(timer[1].Flag);
  EXPECT_EQ(timer[1].Interval, 1000000);
  EXPECT_FALSE(timer[2].Flag);
  EXPECT_FALSE(FZoom.TimerEnabled());
  EXPECT_EQ(FZoom.TimerInterval(), 100);
  for (const auto& f : FHost.CallsOf(Host::PaintViewFastCall)) EXPECT_FALSE(f.Flag);

  // The next press waits 100 ms again; pressing twice changes nothing more.
  FHost.Calls.clear();
  FZoom.Press(TZoomLoop::ZoomInTag);
  FZoom.Press(TZoomLoop::ZoomOutTag);
  const auto again = FHost.CallsOf(Host::SetZoomTimerCall);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].Interval, 100);
  EXPECT_EQ(FZoom.Tag(), TZoomLoop::ZoomOutTag);
}

TEST_F(ZoomLoopTest, ReleaseBeforeTheFirstTickOnlyRedraws) {
  FZoom.Press(TZoomLoop::ZoomInTag);
  FClock.Advance(50);
  FZoom.Release();
  FZoom.Tick();  // a tick already queued finds the timer off
  EXPECT_EQ(FHost.FView.Altitude, 300);
  EXPECT_TRUE(FHost.CallsOf(Host::PaintViewFastCall).empty());
  EXPECT_EQ(FHost.CallsOf(Host::MapPaintBoxPaintCall).size(), 1u);
  EXPECT_FALSE(FZoom.TimerEnabled());
}

// A release and a new press queued together: the loop goes on with its start
// and A0, in the new direction.
TEST_F(ZoomLoopTest, ReleaseAndPressTogetherKeepTheLoopInTheNewDirection) {
  FZoom.Press(TZoomLoop::ZoomInTag);
  FClock.Advance(100);
  const uint32_t first = FClock.Now();
  FHost.At(first + 1000, [&] {
    FZoom.Release();
    FZoom.Press(TZoomLoop::ZoomOutTag);
  });
  FHost.At(first + 2000 + FHost.StepMs, [&] { FZoom.Release(); });
  FZoom.Tick();
  EXPECT_DOUBLE_EQ(FHost.FView.Altitude, 1200);  // 300 · 2^2
}

TEST_F(ZoomLoopTest, AltitudeStopsAtTheLimits) {
  struct Case {
    TZoomLoop::TDirection direction;
    double from;
    TAltitudeRange range;
    double to;
  };
  const Case cases[] = {
      {TZoomLoop::ZoomOutTag, 300, {1, 1000}, 1000},  // 2400 clamped
      {TZoomLoop::ZoomInTag, 300, {100, 1000}, 100},  // 37.5 clamped
      {TZoomLoop::ZoomOutTag, 0, {1, 1000}, 8},       // from an altitude of 0 it grows, from 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    FHost.Calls.clear();
    FHost.Range = c.range;
    FHost.FView = {10, 20, c.from};
    Hold(c.direction, 3000);
    EXPECT_DOUBLE_EQ(FHost.FView.Altitude, c.to);
    for (const auto& f : FHost.CallsOf(Host::PaintViewFastCall)) {
      EXPECT_GE(f.View.Altitude, c.range.Min);
      EXPECT_LE(f.View.Altitude, c.range.Max);
    }
  }
}

// A city picked with the keyboard while the button is held flies to its end;
// the zoom then goes on from the altitude the flight left, not its own.
TEST_F(ZoomLoopTest, TransitionInsideTheZoomRestartsIt) {
  const TViewPoint city{2000, 1000, 800};
  FHost.Speed = 50;
  FZoom.Press(TZoomLoop::ZoomInTag);
  FClock.Advance(100);
  FHost.At(FClock.Now() + 500, [&] { FNavigator.NavigateTo(city); });
  FHost.At(FClock.Now() + 5000, [&] { FZoom.Release(); });
  FZoom.Tick();

  size_t ready = SIZE_MAX;
  for (size_t i = 0; i < FHost.Calls.size(); ++i)
    if (FHost.Calls[i].Text == "Ready") ready = i;
  ASSERT_NE(ready, SIZE_MAX);
  const uint32_t restart = FHost.Calls[ready].Time + FHost.StepMs;  // after the status pump
  int zoomFrames = 0;
  for (size_t i = ready + 1; i < FHost.Calls.size(); ++i) {
    const auto& c = FHost.Calls[i];
    if (c.Kind != Host::PaintViewFastCall) continue;
    ++zoomFrames;
    const double t = platform::TickDiff(c.Time, restart) / 1000.0;
    EXPECT_EQ(c.View.X, city.X);
    EXPECT_EQ(c.View.Y, city.Y);
    EXPECT_DOUBLE_EQ(c.View.Altitude, 800 * std::pow(0.5, t)) << t;
  }
  EXPECT_GT(zoomFrames, 100);
  EXPECT_EQ(FLoops.Busy(), 0);
}

TEST_F(ZoomLoopTest, ClosingEndsTheLoopAtOnce) {
  int busyAtClose = 0;
  size_t closeIndex = 0;
  FZoom.Press(TZoomLoop::ZoomInTag);
  FClock.Advance(100);
  FHost.At(FClock.Now() + 500, [&] {
    FHost.FClosing = true;
    FZoom.Release();  // the release that comes with the close draws nothing
    busyAtClose = FLoops.Busy();
    closeIndex = FHost.Calls.size();
  });
  FZoom.Tick();
  EXPECT_EQ(busyAtClose, 1);
  EXPECT_EQ(FLoops.Busy(), 0);
  EXPECT_EQ(FHost.Calls.size(), closeIndex);
  EXPECT_TRUE(FHost.CallsOf(Host::MapPaintBoxPaintCall).empty());
}

TEST_F(ZoomLoopTest, ClosingWithoutReleaseEndsTheLoopToo) {
  size_t closeIndex = 0;
  FZoom.Press(TZoomLoop::ZoomOutTag);
  FHost.At(FClock.Now() + 300, [&] {
    FHost.FClosing = true;
    closeIndex = FHost.Calls.size();
  });
  FZoom.Tick();
  EXPECT_EQ(FHost.Calls.size(), closeIndex);
  EXPECT_EQ(FLoops.Busy(), 0);
}

}  // namespace
