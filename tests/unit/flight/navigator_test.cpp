#include "calc/flight/navigator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "calc/view/mapinput.h"
#include "calc/view/viewmath.h"
#include "calc/flight/zelkmath.h"
#include "calc/flight/zoomloop.h"
#include "looptables.h"
#include "platform/tickcount.h"
#include "unit/flight/fakenavigationhost.h"

namespace {

using Host = TFakeNavigationHost;

class NavigatorTest : public ::testing::Test {
 protected:
  platform::TManualClock FClock{1000};
  platform::TScopedTickSource FScope{&FClock};
  Host FHost{FClock};
  TNavigationLoops FLoops;
  TNavigator FNavigator{FHost, FLoops};
  TZoomLoop FZoom{FHost, FLoops};

  // Index of the last call of kind with text (any text when empty).
  size_t LastIndex(Host::TKind kind, const std::string& text = "") const {
    for (size_t i = FHost.Calls.size(); i-- > 0;)
      if (FHost.Calls[i].Kind == kind && (text.empty() || FHost.Calls[i].Text == text)) return i;
    return SIZE_MAX;
  }
  // The calls from index from on, of the kinds that draw or move the view.
  int DrawsOrMovesFrom(size_t from) const {
    int n = 0;
    for (size_t i = from; i < FHost.Calls.size(); ++i) {
      const auto k = FHost.Calls[i].Kind;
      n += k == Host::SetViewCall || k == Host::PaintViewFastCall || k == Host::DrawViewFrameCall ||
           k == Host::MapPaintBoxPaintCall;
    }
    return n;
  }
};

// With the clock one millisecond further at every frame, a transition of D ms
// draws exactly D frames: at 1, 2, ... D ms, the last at the end of the path.
TEST_F(NavigatorTest, DurationFollowsPathLengthAndSpeed) {
  const TViewPoint from = looptables::DurationFrom, to = looptables::DurationTo;
  const TZelkmath path(from, to, looptables::DurationRho);
  const double s = path.PathLength();
  for (const auto& c : looptables::DurationCases) {
    SCOPED_TRACE(c.Speed);
    FHost.Calls.clear();
    FHost.FView = from;
    FHost.Speed = c.Speed;
    FHost.StepMs = 1;
    FNavigator.NavigateTo(to);

    const auto frames = FHost.CallsOf(Host::PaintViewFastCall);
    ASSERT_EQ(frames.size(), static_cast<size_t>(c.DurationMs));
    // Frames follow the clock: frame k shows the path at k / D of its length.
    for (size_t k : {size_t{0}, frames.size() / 2, frames.size() - 2}) {
      const double t = static_cast<double>(k + 1) / c.DurationMs;
      EXPECT_EQ(frames[k].View, path.PointAt(t * s)) << k;
    }
    EXPECT_EQ(frames.back().View, path.PointAt(s));
    EXPECT_EQ(FHost.FView, to);
  }
}

TEST_F(NavigatorTest, FramesFollowThePathThenTheTargetIsDrawnFiltered) {
  const TViewPoint to{1000, 0, 300};
  const TZelkmath path(FHost.FView, to, 1.5);
  FHost.StepMs = 16;
  FHost.Filter = false;
  FNavigator.NavigateTo(to);

  const auto frames = FHost.CallsOf(Host::PaintViewFastCall);
  ASSERT_GT(frames.size(), 100u);
  // The first frame comes after one pump: near the start of the path.
  EXPECT_EQ(frames.front().View, path.PointAt(16.0 / 2710 * path.PathLength()));
  EXPECT_NEAR(frames.front().View.X, 0, 5);
  EXPECT_EQ(frames.back().View, path.PointAt(path.PathLength()));
  for (const auto& f : frames) EXPECT_FALSE(f.Flag);
  // Every frame moves the overview frame and shows "Zooming" with its view.
  EXPECT_EQ(FHost.CallsOf(Host::DrawViewFrameCall).size(), frames.size());
  const auto statuses = FHost.CallsOf(Host::ShowStatusCall);
  ASSERT_EQ(statuses.size(), frames.size() + 2);
  EXPECT_EQ(statuses[1].View, frames[0].View);
  for (size_t i = 0; i + 1 < statuses.size(); ++i) EXPECT_EQ(statuses[i].Text, "Zooming");

  // The end: the exact target, one filtered redraw of it, then "Ready".
  const auto& calls = FHost.Calls;
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 3].Kind, Host::SetViewCall);
  EXPECT_EQ(calls[calls.size() - 3].View, to);
  EXPECT_EQ(calls[calls.size() - 2].Kind, Host::MapPaintBoxPaintCall);
  EXPECT_EQ(calls.back().Text, "Ready");
  EXPECT_EQ(calls.back().View, to);
  EXPECT_EQ(FHost.CallsOf(Host::MapPaintBoxPaintCall).size(), 1u);
  EXPECT_EQ(FLoops.Busy(), 0);
}

TEST_F(NavigatorTest, SlidersAreReadOnceAtTheStart) {
  FHost.At(1100, [&] {
    FHost.Speed = 50;  // would end the transition at once if read again
    FHost.Rho = 1;
  });
  FHost.StepMs = 1;
  FNavigator.NavigateTo({1000, 0, 300});
  EXPECT_EQ(FHost.CallsOf(Host::PaintViewFastCall).size(), 2710u);
}

TEST_F(NavigatorTest, EarlyExitComparesTheRoundedViewWithTheExactTarget) {
  struct Case {
    TViewPoint view, target;
    bool flies;
  };
  const Case cases[] = {
      {{100, 200, 300}, {100, 200, 300}, false},
      {{100.4, 200, 300}, {100, 200, 300}, false},  // stays off the target
      {{100.5, 199.5, 300.5}, {100, 200, 300}, false},  // ties to even
      {{101.5, 200, 300}, {101, 200, 300}, true},
      {{100, 200, 300}, {100.4, 200, 300}, true},
      {{100, 200, 300.6}, {100, 200, 300}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.view.X << " " << c.view.Y << " " << c.view.Altitude);
    FHost.Calls.clear();
    FHost.FView = c.view;
    FNavigator.NavigateTo(c.target);
    EXPECT_EQ(FHost.LastStatus(), "Ready");
    if (c.flies) {
      EXPECT_EQ(FHost.FView, c.target);
      EXPECT_EQ(FHost.CallsOf(Host::MapPaintBoxPaintCall).size(), 1u);
    } else {
      EXPECT_EQ(FHost.Calls.size(), 1u);  // the status alone
      EXPECT_EQ(FHost.FView, c.view);
    }
  }
}

// A move of a fraction of a pixel: 0 ms at the highest speed jumps without a
// fast frame; 1 ms at speed 10 still draws frames.
TEST_F(NavigatorTest, ZeroDurationJumpsWithoutAFastFrame) {
  struct Case {
    int speed;
    bool frames;
  };
  const TViewPoint from{1000.6, 800, 1000}, to{1000, 800, 1000};
  for (const auto& c : {Case{50, false}, Case{10, true}}) {
    SCOPED_TRACE(c.speed);
    FHost.Calls.clear();
    FHost.FView = from;
    FHost.Speed = c.speed;
    FHost.StepMs = 1;
    FNavigator.NavigateTo(to);
    EXPECT_EQ(FHost.CallsOf(Host::PaintViewFastCall).empty(), !c.frames);
    EXPECT_EQ(FHost.FView, to);
    EXPECT_EQ(FHost.CallsOf(Host::MapPaintBoxPaintCall).size(), 1u);
    const auto frames = FHost.CallsOf(Host::DrawViewFrameCall);
    ASSERT_FALSE(frames.empty());
    if (!c.frames) {
      EXPECT_EQ(frames.back().View, to);  // the overview frame still follows
    }
    EXPECT_EQ(FHost.LastStatus(), "Ready");
  }
}

TEST_F(NavigatorTest, PathWithoutFiniteLengthJumpsToTheTarget) {
  struct Case {
    TViewPoint from, to;
  };
  const Case cases[] = {
      {{0, 0, 300}, {500, 400, 0}},  // a city entry with altitude 0
      {{500, 400, 0}, {0, 0, 300}},  // and away from it
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(std::isfinite(TZelkmath(c.from, c.to, 1.5).PathLength()));
    FHost.Calls.clear();
    FHost.FView = c.from;
    FNavigator.NavigateTo(c.to);
    EXPECT_TRUE(FHost.CallsOf(Host::PaintViewFastCall).empty());
    EXPECT_EQ(FHost.FView, c.to);
    EXPECT_EQ(FHost.CallsOf(Host::MapPaintBoxPaintCall).size(), 1u);
    EXPECT_EQ(FHost.LastStatus(), "Ready");
  }
}

// Same centre, altitude not whole: the early exit misses it and the length is 0.
TEST_F(NavigatorTest, ClickOnTheCentreAfterAZoomJumps) {
  FHost.FView = {1000, 800, 212.13};
  FNavigator.NavigateTo({1000, 800, 212.13});
  EXPECT_TRUE(FHost.CallsOf(Host::PaintViewFastCall).empty());
  EXPECT_EQ(FHost.CallsOf(Host::MapPaintBoxPaintCall).size(), 1u);
  EXPECT_EQ(FHost.LastStatus(), "Ready");
}

// A move during a flight does not start a flight on top of it: the running
// one takes the new target and goes on from the view of that moment, with a
// new path and clock, without jumping back or stopping first.
TEST_F(NavigatorTest, NewerMoveRetargetsTheRunningFlight) {
  const TViewPoint first{1000, 0, 300}, second{200, 600, 150};
  int busyAtMove = 0;
  TViewPoint viewAtMove, viewAfterCall;
  size_t callsAtMove = 0;
  FHost.At(1500, [&] {
    viewAtMove = FHost.FView;
    FNavigator.NavigateTo(second);
    busyAtMove = FLoops.Busy();
    viewAfterCall = FHost.FView;
    callsAtMove = FHost.Calls.size();
  });
  FNavigator.NavigateTo(first);

  EXPECT_EQ(busyAtMove, 1);
  EXPECT_EQ(viewAfterCall, viewAtMove);  // returned at once, nothing drawn
  // The next frame lies on the path from the view at the move to the new
  // target, 10 ms (one pump) along it.
  size_t next = callsAtMove;
  while (next < FHost.Calls.size() && FHost.Calls[next].Kind != Host::PaintViewFastCall) ++next;
  ASSERT_LT(next, FHost.Calls.size());
  const TZelkmath leg(viewAtMove, second, 1.5);
  const double d = std::round(leg.PathLength() * 1000);
  EXPECT_EQ(FHost.Calls[next].View, leg.PointAt(10 / d * leg.PathLength()));
  EXPECT_EQ(FHost.FView, second);
  EXPECT_EQ(FHost.CallsOf(Host::MapPaintBoxPaintCall).size(), 1u);
  EXPECT_EQ(FHost.LastStatus(), "Ready");
  EXPECT_EQ(FLoops.Busy(), 0);
}

// A held arrow key and a burst of wheel notches: every repeat and notch comes
// inside a pump of the flight the previous one started. Nothing nests beyond
// the flight and the handler that hands it a target, and the last target is
// reached and shown at rest.
TEST_F(NavigatorTest, HeldKeyAndWheelBurstNeverNest) {
  constexpr int kRepeats = 10000;
  int depth = 0, maxDepth = 0, keys = 0, notches = 0;
  TViewPoint last;
  const auto move = [&](const TViewPoint& target) {
    last = target;
    maxDepth = std::max(maxDepth, ++depth);
    FNavigator.NavigateTo(target);
    --depth;
  };
  // A key repeat every 33 ms, panning a quarter of a 400 x 300 box on from
  // the view of the moment at the altitude the flight is heading for.
  std::function<void()> key = [&] {
    move(TMapInput::PanTarget(FHost.FView, FNavigator.RunningTarget(), 1, 0, 400, 300));
    if (++keys < kRepeats) FHost.At(FClock.Now() + 33, key);
  };
  // Then five notches a pump, in for half the burst and out for the rest,
  // each from the target the last one set.
  std::function<void()> wheel = [&] {
    for (int i = 0; i < 5 && notches < kRepeats; ++i, ++notches)
      move(ZoomedView(last, notches < kRepeats / 2 ? 0.9 : 1 / 0.9, FHost.Range));
    if (notches < kRepeats) FHost.At(FClock.Now() + 1, wheel);
  };
  FHost.StepMs = 16;
  FHost.At(1000, key);
  move({100, 0, 300});
  EXPECT_EQ(keys, kRepeats);
  EXPECT_LE(maxDepth, 2);
  EXPECT_EQ(FLoops.Busy(), 0);
  EXPECT_EQ(FHost.FView, last);
  EXPECT_EQ(FHost.LastStatus(), "Ready");

  FHost.Calls.clear();
  maxDepth = 0;
  FHost.At(FClock.Now() + 1, wheel);
  move(ZoomedView(FHost.FView, 0.9, FHost.Range));
  EXPECT_EQ(notches, kRepeats);
  EXPECT_LE(maxDepth, 2);
  EXPECT_EQ(FLoops.Busy(), 0);
  EXPECT_EQ(FHost.FView, last);
  EXPECT_EQ(FHost.LastStatus(), "Ready");
}

// A move that comes in the pump of the flight's final "Ready", or in the one
// pump of an early exit, is still taken by that call rather than nested in it.
TEST_F(NavigatorTest, MoveDuringTheLastPumpFliesOn) {
  const TViewPoint from{0, 0, 300}, second{300, 200, 300};
  const TViewPoint flown{100, 0, 300};
  // Pumps every 10 ms: the "Zooming" one, one per frame until a frame finds
  // the duration over, then the "Ready" one.
  const int32_t d = static_cast<int32_t>(std::round(TZelkmath(from, flown, 1.5).PathLength() * 1000));
  struct Case {
    TViewPoint first;
    uint32_t readyPumpMs;  // after the start
  };
  const Case cases[] = {{from, 10}, {flown, static_cast<uint32_t>((d + 9) / 10 * 10 + 20)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.X);
    FHost.Calls.clear();
    FHost.FView = from;
    int busyAtMove = -1;
    std::string statusAtMove;
    FHost.At(FClock.Now() + c.readyPumpMs, [&] {
      statusAtMove = FHost.LastStatus();
      FNavigator.NavigateTo(second);
      busyAtMove = FLoops.Busy();
    });
    FNavigator.NavigateTo(c.first);
    EXPECT_EQ(statusAtMove, "Ready");
    EXPECT_EQ(busyAtMove, 1);
    EXPECT_EQ(FHost.FView, second);
    EXPECT_EQ(FHost.LastStatus(), "Ready");
    EXPECT_EQ(FLoops.Busy(), 0);
  }
}

TEST_F(NavigatorTest, ZoomDuringTransitionSupersedesIt) {
  double zoomEnd = 0;
  FHost.At(1500, [&] { FZoom.Press(TZoomLoop::ZoomInTag); });
  FHost.At(1600, [&] { FZoom.Tick(); });  // Timer1's first tick
  FHost.At(2600, [&] {
    zoomEnd = FHost.FView.Altitude;
    FZoom.Release();
  });
  FNavigator.NavigateTo({1000, 0, 300});

  const size_t release = LastIndex(Host::MapPaintBoxPaintCall);
  ASSERT_NE(release, SIZE_MAX);
  EXPECT_EQ(DrawsOrMovesFrom(release + 1), 0);
  EXPECT_NE(FHost.FView.X, 1000);
  EXPECT_EQ(FHost.FView.Altitude, zoomEnd);
  EXPECT_EQ(FHost.LastStatus(), "Ready");  // not the "Zooming" of the last frame
  EXPECT_EQ(FLoops.Busy(), 0);
}

TEST_F(NavigatorTest, ClosingEndsTheTransitionAtOnce) {
  // At the pump after "Zooming" at the start, or between frames.
  for (uint32_t closeAt : {1010u, 2000u}) {
    SCOPED_TRACE(closeAt);
    FHost.Calls.clear();
    FHost.FClosing = false;
    FHost.FView = {0, 0, 300};
    FClock.Set(1000);
    int busyAtClose = 0;
    size_t closeIndex = 0;
    FHost.At(closeAt, [&] {
      FHost.FClosing = true;
      busyAtClose = FLoops.Busy();
      closeIndex = FHost.Calls.size();
    });
    FNavigator.NavigateTo({1000, 0, 300});
    EXPECT_EQ(busyAtClose, 1);
    EXPECT_EQ(FLoops.Busy(), 0);
    EXPECT_EQ(FHost.Calls.size(), closeIndex);  // nothing after the close
    EXPECT_TRUE(FHost.CallsOf(Host::MapPaintBoxPaintCall).empty());
    // A transition asked for while closing does nothing.
    FNavigator.NavigateTo({0, 0, 300});
    EXPECT_EQ(FHost.Calls.size(), closeIndex);
  }
}

}  // namespace

namespace {

// The lookahead calls of one kind.
std::vector<Host::TAheadCall> AheadOf(const Host& host, Host::TAheadCall::TKind kind) {
  std::vector<Host::TAheadCall> result;
  for (const auto& c : host.Ahead)
    if (c.Kind == kind) result.push_back(c);
  return result;
}

}  // namespace

// Whoever fetches ahead learns each leg's whole path before its first frame,
// how far along the clock is before every frame, and the landing once; a
// retarget gives a new leg from the view of that moment.
TEST_F(NavigatorTest, TellsTheLegsAheadFrameByFrame) {
  const TViewPoint first{1000, 0, 300}, second{200, 600, 150};
  TViewPoint viewAtMove;
  FHost.At(1500, [&] {
    viewAtMove = FHost.FView;
    FNavigator.NavigateTo(second);
  });
  FNavigator.NavigateTo(first);

  const auto legs = AheadOf(FHost, Host::TAheadCall::Leg);
  ASSERT_EQ(legs.size(), 2u);
  EXPECT_EQ(legs[0].View, first);
  EXPECT_EQ(legs[0].Ms, 2710);  // 2.709633 at speed 1.0
  EXPECT_EQ(legs[1].View, second);
  EXPECT_EQ(legs[1].Ms, static_cast<int32_t>(std::round(TZelkmath(viewAtMove, second, 1.5).PathLength() * 1000)));
  // Each leg is told before any frame of it is drawn.
  const auto frames = FHost.CallsOf(Host::PaintViewFastCall);
  ASSERT_FALSE(frames.empty());
  EXPECT_LE(legs[0].Time, frames.front().Time);
  // Before every frame, the clock of its leg: rising within a leg, from 0 again
  // after the retarget, and at the end the leg's whole duration.
  const auto ats = AheadOf(FHost, Host::TAheadCall::At);
  EXPECT_EQ(ats.size(), frames.size());
  int restarts = 0;
  for (size_t i = 1; i < ats.size(); ++i) restarts += ats[i].Ms < ats[i - 1].Ms;
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(ats.back().Ms, legs[1].Ms);
  const auto landed = AheadOf(FHost, Host::TAheadCall::Landed);
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].View, second);
  EXPECT_EQ(FHost.Ahead.back().Kind, Host::TAheadCall::Landed);
}

// A flight that a held zoom took over or a close ended never lands: what the
// zoom fetches around its view is its own.
TEST_F(NavigatorTest, SupersededOrClosedFlightDoesNotLand) {
  FHost.At(1500, [&] { FZoom.Press(TZoomLoop::ZoomOutTag); });
  FHost.At(1600, [&] { FZoom.Tick(); });
  FHost.At(2000, [&] { FZoom.Release(); });
  FNavigator.NavigateTo({1000, 0, 300});
  EXPECT_TRUE(AheadOf(FHost, Host::TAheadCall::Landed).empty());
  const auto zooms = AheadOf(FHost, Host::TAheadCall::Zoom);
  ASSERT_FALSE(zooms.empty());
  EXPECT_FALSE(zooms.front().ZoomIn);
  EXPECT_EQ(zooms.back().View.Altitude, FHost.FView.Altitude);

  FHost.Ahead.clear();
  FHost.At(FClock.Now() + 100, [&] { FHost.FClosing = true; });
  FNavigator.NavigateTo({5000, 3000, 300});
  EXPECT_NE(FHost.FView.X, 5000);
  EXPECT_FALSE(AheadOf(FHost, Host::TAheadCall::Leg).empty());
  EXPECT_TRUE(AheadOf(FHost, Host::TAheadCall::Landed).empty());
}
