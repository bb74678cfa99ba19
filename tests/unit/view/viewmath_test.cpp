#include "calc/view/viewmath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "calc/pyramid/mipmapmap.h"

namespace {

// The level-0 point under the centre of box pixel p: the altitude spans the
// shorter side of the box.
double MapX(const TViewPoint& v, int px, int w, int h) { return v.X + (px + 0.5 - w / 2.0) * v.Altitude / std::min(w, h); }
double MapY(const TViewPoint& v, int py, int w, int h) { return v.Y + (py + 0.5 - h / 2.0) * v.Altitude / std::min(w, h); }

TEST(AltitudeLimits, FromOnePixelTo64TimesTheLargestSide) {
  struct Case {
    int iw, ih, bw, bh;
    double max;
  };
  const Case cases[] = {
      {4000, 2000, 600, 400, 256000},
      {100, 50, 622, 527, 39808},  // a small image: the box decides
      {0, 0, 600, 400, 38400},
      {0, 0, 0, 0, 1e9},  // nothing sized yet
  };
  for (const auto& c : cases) {
    const TAltitudeRange r = AltitudeLimits(c.iw, c.ih, c.bw, c.bh);
    EXPECT_EQ(r.Min, 1);
    EXPECT_EQ(r.Max, c.max) << c.iw << "x" << c.ih << " in " << c.bw << "x" << c.bh;
  }
}

TEST(ZoomedView, HalvesOrDoublesAboutTheCentreWithinTheLimits) {
  struct Case {
    double altitude, factor, expected;
  };
  const TAltitudeRange range{1, 1000};
  const Case cases[] = {
      {300, 0.5, 150},
      {300, 2, 600},
      {800, 2, 1000},  // stops at the top
      {1.5, 0.5, 1},   // and at the bottom
      {0, 2, 1},       // a city's altitude of 0 comes back into range
      {std::numeric_limits<double>::quiet_NaN(), 0.5, 1},
      {std::numeric_limits<double>::infinity(), 0.5, 1000},
  };
  for (const auto& c : cases) {
    const TViewPoint v = ZoomedView({123.25, -45.5, c.altitude}, c.factor, range);
    EXPECT_EQ(v, (TViewPoint{123.25, -45.5, c.expected})) << c.altitude << " x " << c.factor;
  }
}

TEST(WheelZoomView, KeepsTheMapPointUnderThePointer) {
  struct Case {
    int w, h;
    platform::TPoint p;
    bool up;
  };
  const Case cases[] = {
      {622, 527, {0, 0}, true},     {622, 527, {621, 526}, false}, {622, 527, {100, 400}, true},
      {400, 600, {350, 20}, false},  // portrait: the altitude spans the width
      {622, 527, {311, 263}, true},
  };
  const TViewPoint view{1000, 800, 300};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " at " << c.p.X << "," << c.p.Y);
    const TViewPoint z = WheelZoomView(view, c.p, c.up, c.w, c.h, {1, 1e9});
    EXPECT_DOUBLE_EQ(z.Altitude, c.up ? 300 / std::sqrt(2.0) : 300 * std::sqrt(2.0));
    EXPECT_NEAR(MapX(z, c.p.X, c.w, c.h), MapX(view, c.p.X, c.w, c.h), 1e-9);
    EXPECT_NEAR(MapY(z, c.p.Y, c.w, c.h), MapY(view, c.p.Y, c.w, c.h), 1e-9);
  }
  // Two notches up and two down come back to the same view.
  TViewPoint v = view;
  for (bool up : {true, true, false, false}) v = WheelZoomView(v, {40, 500}, up, 622, 527, {1, 1e9});
  EXPECT_NEAR(v.X, view.X, 1e-9);
  EXPECT_NEAR(v.Y, view.Y, 1e-9);
  EXPECT_NEAR(v.Altitude, view.Altitude, 1e-9);
}

TEST(WheelZoomView, AtTheLimitNothingMoves) {
  const TViewPoint atBottom{1000, 800, 1};
  EXPECT_EQ(WheelZoomView(atBottom, {0, 0}, true, 622, 527, {1, 1e9}), atBottom);
  // Without a box there is no pointer position to keep: zoom about the centre.
  EXPECT_EQ(WheelZoomView({5, 6, 300}, {10, 10}, false, 0, 0, {1, 1e9}).X, 5);
}

TEST(PannedView, MovesAQuarterOfTheViewPerStep) {
  struct Case {
    int w, h, dx, dy;
    double x, y;
  };
  const Case cases[] = {
      {600, 400, 1, 0, 1112.5, 800},   // the view is 450 wide, 300 high
      {600, 400, -1, 0, 887.5, 800},
      {600, 400, 0, 1, 1000, 875},
      {600, 400, 0, -1, 1000, 725},
      {400, 600, 1, 1, 1075, 912.5},   // portrait: 300 wide, 450 high
      {0, 0, 1, 1, 1000, 800},         // no box, no move
  };
  for (const auto& c : cases) {
    const TViewPoint v = PannedView({1000, 800, 300}, c.dx, c.dy, c.w, c.h);
    EXPECT_EQ(v, (TViewPoint{c.x, c.y, 300})) << c.w << "x" << c.h << " " << c.dx << "," << c.dy;
  }
}

// The "1" key: neighbouring box pixels, across and down, show neighbouring
// level-0 pixels, whatever the box's shape; the centre stays.
TEST(OneToOneView, OneMapPixelPerBoxPixel) {
  const TViewPoint start{1234.5, 678, 5000};
  const int boxes[][2] = {{622, 527}, {527, 622}, {1244, 1054}, {1, 900}};
  for (const auto& b : boxes) {
    SCOPED_TRACE(::testing::Message() << b[0] << "x" << b[1]);
    const TViewPoint v = OneToOneView(start, b[0], b[1]);
    EXPECT_EQ(v.X, start.X);
    EXPECT_EQ(v.Y, start.Y);
    EXPECT_DOUBLE_EQ(MapX(v, 11, b[0], b[1]) - MapX(v, 10, b[0], b[1]), 1);
    EXPECT_DOUBLE_EQ(MapY(v, 11, b[0], b[1]) - MapY(v, 10, b[0], b[1]), 1);
  }
  EXPECT_EQ(OneToOneView(start, 0, 400), start);  // no pixels: nothing to match
}

TEST(WholeImageView, FitsTheImageIntoTheBox) {
  struct Case {
    int iw, ih, bw, bh;
    double altitude;
  };
  const Case cases[] = {
      {4000, 2000, 600, 400, 4000.0 * 400 / 600},  // the width decides
      {1000, 3000, 600, 400, 3000},                // the height decides
      {4000, 2000, 400, 600, 4000},                // portrait box
      {300, 300, 500, 500, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.iw << "x" << c.ih << " in " << c.bw << "x" << c.bh);
    const TViewPoint v = WholeImageView(c.iw, c.ih, c.bw, c.bh);
    EXPECT_EQ(v.X, c.iw / 2.0);
    EXPECT_EQ(v.Y, c.ih / 2.0);
    EXPECT_DOUBLE_EQ(v.Altitude, c.altitude);
    // The view covers the image, touching it on one side.
    const double shown_w = v.Altitude * c.bw / std::min(c.bw, c.bh);
    const double shown_h = v.Altitude * c.bh / std::min(c.bw, c.bh);
    EXPECT_GE(shown_w + 1e-9, c.iw);
    EXPECT_GE(shown_h + 1e-9, c.ih);
    EXPECT_TRUE(std::abs(shown_w - c.iw) < 1e-9 || std::abs(shown_h - c.ih) < 1e-9);
  }
  EXPECT_EQ(WholeImageView(0, 0, 600, 400), (TViewPoint{0, 0, 300}));  // no image: the start view
  EXPECT_EQ(WholeImageView(800, 200, 0, 0), (TViewPoint{400, 100, 800}));
}

TEST(ViewMath, LevelRule) {
  struct TCase {
    double Altitude;
    int W, H, Factor, Level;
  };
  const TCase cases[] = {
      {300, 622, 527, 2, 0},   {1054, 622, 527, 2, 0}, {1055, 622, 527, 2, 1}, {5000, 622, 527, 2, 3},
      {1e6, 622, 527, 2, 7},   {0, 622, 527, 2, 0},    {-40, 622, 527, 2, 0},  {1000, 622, 527, 1, 1},
      {1000, 622, 527, 2, 0},  {300, 622, 527, 1, 0},  {527, 622, 527, 1, 0},  {528, 622, 527, 1, 1},
      {1055, 527, 622, 2, 1},  // the shorter side counts whichever it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelFor(c.Altitude, c.W, c.H, c.Factor, TMipMapMap::LevelCount), c.Level)
        << "A=" << c.Altitude << " box " << c.W << "x" << c.H << " f=" << c.Factor;
  }
}

TEST(ViewMath, ViewRectangle) {
  struct TCase {
    TViewPoint View;
    int W, H, K;
    TSourceRect Rect;
  };
  const TCase cases[] = {
      {{1000, 800, 300}, 622, 527, 0, {823, 650, 354, 300}},
      {{1000, 800, 1000}, 622, 527, 0, {410, 300, 1180, 1000}},
      {{1000, 800, 1000}, 622, 527, 1, {205, 150, 590, 500}},
      {{100, 100, 300}, 622, 527, 0, {-77, -50, 354, 300}},
      {{950, 780, 300}, 622, 527, 0, {773, 630, 354, 300}},
      // portrait: the altitude spans the width
      {{500, 500, 300}, 300, 400, 0, {350, 300, 300, 400}},
      {{500, 500, 301}, 300, 400, 1, {175, 150, 150, 201}},  // 200.67 rounds up; L 174.75 up to 175
      // ties go to the even integer, each entry on its own
      {{10.5, 20.5, 0}, 100, 100, 0, {10, 20, 0, 0}},
      {{11.5, 21.5, 0}, 100, 100, 0, {12, 22, 0, 0}},
      {{0, 0, 5}, 100, 100, 1, {-1, -1, 2, 2}},  // -1.25 -> -1, 2.5 -> 2
      {{0, 0, 7}, 100, 100, 1, {-2, -2, 4, 4}},  // -1.75 -> -2, 3.5 -> 4
  };
  for (const auto& c : cases) {
    const TSourceRect r = ViewRect(c.View, c.W, c.H, c.K);
    EXPECT_EQ(r, c.Rect) << c.View.X << "," << c.View.Y << "," << c.View.Altitude << " -> " << r.L << ","
                         << r.T << "," << r.SW << "," << r.SH;
  }
}

}  // namespace

TEST(ScreenToMap, SpansRoundedOffsetsTruncatedAndAnOddSpanGivesAHalf) {
  struct Case {
    const char* Name;
    int W, H;
    TViewPoint View;
    platform::TPoint Pixel, Expected;
  };
  const TViewPoint v{1000, 800, 300};
  const Case cases[] = {
      {"landscape centre", 622, 527, v, {311, 263}, {1000, 799}},
      {"landscape corner", 622, 527, v, {0, 0}, {823, 650}},
      // Portrait: the altitude spans the width; Sy = Round(600 * 300 / 400).
      {"portrait corner", 400, 600, v, {0, 0}, {850, 575}},
      {"portrait far corner", 400, 600, v, {399, 599}, {1149, 1024}},
      // An odd span contributes a half: 849.5 and 649.5 round to even.
      {"odd span", 100, 100, {1000, 800, 301}, {0, 0}, {850, 650}},
      {"fractional centre", 622, 527, {1000.5, 800.25, 300}, {311, 263}, {1000, 799}},
      {"box without pixels", 0, 527, {10.5, 11.5, 300}, {5, 5}, {10, 12}},
  };
  for (const auto& c : cases) {
    const platform::TPoint got = ScreenToMap(c.View, c.W, c.H, c.Pixel);
    EXPECT_EQ(got.X, c.Expected.X) << c.Name;
    EXPECT_EQ(got.Y, c.Expected.Y) << c.Name;
  }
}

TEST(OverviewToMap, ImageSizeTimesPixelOverOverviewSizeUnrounded) {
  struct Case {
    platform::TPoint Pixel;
    int IW, IH, OW, OH;
    TViewPoint Expected;
  };
  const Case cases[] = {
      {{100, 20}, 200, 100, 161, 80, {200.0 * 100 / 161, 100.0 * 20 / 80, 42}},
      {{160, 79}, 4000, 3000, 161, 120, {4000.0 * 160 / 161, 3000.0 * 79 / 120, 42}},
      // Products beyond 32 bits stay exact.
      {{70000, 3}, 60000, 60000, 70001, 7, {60000.0 * 70000 / 70001, 60000.0 * 3 / 7, 42}},
      {{30, 40}, 0, 0, 161, 153, {0, 0, 42}},  // no image: the origin
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OverviewToMap(c.Pixel, c.IW, c.IH, c.OW, c.OH, 42), c.Expected) << c.Pixel.X << "," << c.Pixel.Y;
  }
  EXPECT_EQ(OverviewFrame({5, 5, 300}, 0, 10, 161, 120, 622, 527), (platform::TRect{-1, -1, -1, -1}));
}

// The conversions agree with each other and with what the renderers draw:
// for random views and box sizes, the map point ScreenToMap gives for a box
// pixel lies within one level-0 pixel of the level-0 pixel the filtered view
// samples there (ViewRect at level 0), and the overview frame holds the
// view's centre (within half an overview pixel, the frame's own rounding).
TEST(Coordinates, ClicksRenderersAndTheOverviewFrameAgree) {
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> boxSize(1, 1600);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 3000; ++round) {
    const int W = boxSize(random), H = boxSize(random);
    const int imageWidth = boxSize(random) * 20, imageHeight = boxSize(random) * 20;
    const TViewPoint view{unit(random) * imageWidth, unit(random) * imageHeight, 1 + unit(random) * 50000};
    const TSourceRect r = ViewRect(view, W, H, 0);
    for (int i = 0; i < 4; ++i) {
      const platform::TPoint p{static_cast<int>(unit(random) * W), static_cast<int>(unit(random) * H)};
      const platform::TPoint m = ScreenToMap(view, W, H, p);
      const int64_t sampledX = int64_t{p.X} * r.SW / W + r.L;
      const int64_t sampledY = int64_t{p.Y} * r.SH / H + r.T;
      ASSERT_LE(std::llabs(m.X - sampledX), 1) << W << "x" << H << " " << view.X << "," << view.Altitude << " " << p.X;
      ASSERT_LE(std::llabs(m.Y - sampledY), 1) << W << "x" << H << " " << view.Y << "," << view.Altitude << " " << p.Y;
    }
    const int OW = 161, OH = std::max(1, static_cast<int>(int64_t{imageHeight} * OW / imageWidth));
    const platform::TRect frame = OverviewFrame(view, imageWidth, imageHeight, OW, OH, W, H);
    const double cx = OW * view.X / imageWidth, cy = OH * view.Y / imageHeight;
    ASSERT_LE(frame.Left - 0.5, cx) << round;
    ASSERT_GE(frame.Right + 0.5, cx) << round;
    ASSERT_LE(frame.Top - 0.5, cy) << round;
    ASSERT_GE(frame.Bottom + 0.5, cy) << round;
  }
}
