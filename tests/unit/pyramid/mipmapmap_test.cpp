// The pyramid's levels, the level rule, the view rectangle and the three
// renderers, on small images whose every pixel is known.
#include "calc/pyramid/mipmapmap.h"
#include "platform/processor.h"
#include "testhelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "calc/draw/bilinear.h"

namespace {

using platform::TBitmap;
using testhelpers::Noise;
using testhelpers::Pixels;
using platform::TPaintBox;
using platform::TRect;

struct TBgr {
  uint8_t B, G, R;
  friend bool operator==(const TBgr&, const TBgr&) = default;
};

std::ostream& operator<<(std::ostream& os, const TBgr& p) {
  return os << "(" << int{p.B} << "," << int{p.G} << "," << int{p.R} << ")";
}

TBgr At(const TBitmap& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

void Put(TBitmap& b, int x, int y, TBgr c) {
  uint8_t* p = b.ScanLine(y) + 3 * x;
  p[0] = c.B;
  p[1] = c.G;
  p[2] = c.R;
}

TBitmap Flat(int w, int h, TBgr c) {
  TBitmap b(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) Put(b, x, y, c);
  }
  return b;
}

bool AllBlack(const TBitmap& b) {
  for (uint8_t v : Pixels(b)) {
    if (v != 0) return false;
  }
  return true;
}

constexpr TBgr Black{0, 0, 0};
constexpr TBgr White{255, 255, 255};

// A paint box that records every rectangle it reports changed.
struct TRecordingBox {
  TRecordingBox(int w, int h) : Box(w, h) {
    Box.OnChanged = [this](const TRect& r) { Changed.push_back(r); };
  }
  TPaintBox Box;
  std::vector<TRect> Changed;
};

// ---- pyramid ----------------------------------------------------------------

TEST(MipMapMapTest, LevelSizesHalveWithTruncation) {
  TMipMapMap map;
  map.LoadFromBitmap(Noise(101, 75, 1));
  const int sizes[8][2] = {{101, 75}, {50, 37}, {25, 18}, {12, 9}, {6, 4}, {3, 2}, {1, 1}, {0, 0}};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(map.Level(k).Width(), sizes[k][0]) << k;
    EXPECT_EQ(map.Level(k).Height(), sizes[k][1]) << k;
  }
  EXPECT_EQ(map.ImageWidth(), 101);
  EXPECT_EQ(map.ImageHeight(), 75);
  TMipMapMap tiny;
  tiny.LoadFromBitmap(Noise(1, 1, 2));
  for (int k = 1; k < 8; ++k) EXPECT_TRUE(tiny.Level(k).Empty()) << k;
  EXPECT_FALSE(tiny.IsEmpty());
}

TEST(MipMapMapTest, HalvingTruncatesTheMeanAndIgnoresAnOddLastColumnAndRow) {
  // Blue 10, 20, 30, 41 gives 25 (101 / 4); green 0, 0, 0, 3 gives 0; red
  // 255, 255, 255, 254 gives 254. The third column and row must not count.
  TBitmap b = Flat(3, 3, White);
  Put(b, 0, 0, {10, 0, 255});
  Put(b, 1, 0, {20, 0, 255});
  Put(b, 0, 1, {30, 0, 255});
  Put(b, 1, 1, {41, 3, 254});
  TMipMapMap map;
  map.LoadFromBitmap(b);
  ASSERT_EQ(map.Level(1).Width(), 1);
  ASSERT_EQ(map.Level(1).Height(), 1);
  EXPECT_EQ(At(map.Level(1), 0, 0), (TBgr{25, 0, 254}));
  // Each level from the one before, not from level 0.
  TBitmap four = Flat(4, 4, Black);
  Put(four, 0, 0, {3, 3, 3});  // level 1 (0,0) = 0 (3 div 4); level 2 then 0, not 3 div 16
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      if ((x >= 2) != (y >= 2)) Put(four, x, y, {4, 4, 4});
    }
  }
  TMipMapMap deep;
  deep.LoadFromBitmap(four);
  EXPECT_EQ(At(deep.Level(1), 0, 0), (TBgr{0, 0, 0}));
  EXPECT_EQ(At(deep.Level(1), 1, 0), (TBgr{4, 4, 4}));
  EXPECT_EQ(At(deep.Level(2), 0, 0), (TBgr{2, 2, 2}));  // (0 + 4 + 4 + 0) div 4
}

TEST(MipMapMapTest, EveryLevelIsTheTruncatedMeanOfTheOneBefore) {
  // Widths that leave every remainder of the vector groups at some level.
  for (int width : {301, 64, 47}) {
    SCOPED_TRACE(width);
    TMipMapMap map;
    map.LoadFromBitmap(Noise(width, 259, 10 + width));
    for (int k = 1; k < TMipMapMap::LevelCount; ++k) {
      const TBitmap& s = map.Level(k - 1);
      const TBitmap& d = map.Level(k);
      ASSERT_EQ(d.Width(), s.Width() / 2);
      ASSERT_EQ(d.Height(), s.Height() / 2);
      for (int y = 0; y < d.Height(); ++y) {
        for (int x = 0; x < 3 * d.Width(); ++x) {
          const int c = x % 3, p = x / 3;
          const int sum = s.ScanLine(2 * y)[6 * p + c] + s.ScanLine(2 * y)[6 * p + 3 + c] +
                          s.ScanLine(2 * y + 1)[6 * p + c] + s.ScanLine(2 * y + 1)[6 * p + 3 + c];
          ASSERT_EQ(d.ScanLine(y)[x], sum / 4) << "level " << k << " byte " << x << " row " << y;
        }
      }
    }
  }
}

// ---- level rule and view rectangle ------------------------------------------

TEST(MipMapMapTest, LevelRule) {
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
    EXPECT_EQ(TMipMapMap::LevelFor(c.Altitude, c.W, c.H, c.Factor), c.Level)
        << "A=" << c.Altitude << " box " << c.W << "x" << c.H << " f=" << c.Factor;
  }
}

TEST(MipMapMapTest, ViewRectangle) {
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
    const TSourceRect r = TMipMapMap::ViewRect(c.View, c.W, c.H, c.K);
    EXPECT_EQ(r, c.Rect) << c.View.X << "," << c.View.Y << "," << c.View.Altitude << " -> " << r.L << ","
                         << r.T << "," << r.SW << "," << r.SH;
  }
}

// ---- filtered view ----------------------------------------------------------

TEST(MipMapMapTest, FilteredViewAtScaleOneCopiesPixelsAndBlackensTheLastColumnAndRow) {
  const TBitmap image = Noise(4, 4, 3);
  TMipMapMap map;
  map.LoadFromBitmap(image);
  TBitmap target(4, 4);
  map.RenderViewToBitmap(target, {2, 2, 4});  // L = T = 0, SW = SH = 4
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const TBgr want = (x == 3 || y == 3) ? Black : At(image, x, y);
      EXPECT_EQ(At(target, x, y), want) << x << "," << y;
    }
  }
}

TEST(MipMapMapTest, BlendRoundsTiesToEven) {
  // A 4 x 4 target over a 2 x 2 source rectangle: target column 1 samples
  // halfway between source columns 0 and 1 (fx = 0.5), row 0 on row 0 (fy = 0).
  TBitmap image = Flat(4, 4, Black);
  Put(image, 0, 0, {1, 2, 0});
  Put(image, 1, 0, {2, 3, 255});
  Put(image, 0, 1, {10, 0, 0});
  Put(image, 1, 1, {20, 0, 0});
  TMipMapMap map;
  map.LoadFromBitmap(image);
  TBitmap target(4, 4);
  map.RenderViewToBitmap(target, {1, 1, 2});  // L = T = 0, SW = SH = 2
  EXPECT_EQ(At(target, 1, 0), (TBgr{2, 2, 128}));  // 1.5 -> 2, 2.5 -> 2, 127.5 -> 128
  EXPECT_EQ(At(target, 0, 0), (TBgr{1, 2, 0}));
  // fx = fy = 0.5: ((0.5*1 + 0.5*2)*0.5 + 0.5*(0.5*10 + 0.5*20)) = 8.25 -> 8
  EXPECT_EQ(At(target, 1, 1).B, 8);
  // fy = 0.5 on column 0: (1 + 10) / 2 = 5.5 -> 6
  EXPECT_EQ(At(target, 0, 1).B, 6);
}

TEST(MipMapMapTest, FilteredViewUsesTheChosenLevel) {
  // Box 16 x 16, altitude 34 > 32: level 1, SW = 17, L = T = 8 for a centre
  // of (33, 33). The top-left pixel samples level 1 exactly at (8, 8).
  TMipMapMap map;
  map.LoadFromBitmap(Noise(64, 64, 4));
  TBitmap target(16, 16);
  map.RenderViewToBitmap(target, {33, 33, 34});
  EXPECT_EQ(At(target, 0, 0), At(map.Level(1), 8, 8));
  map.RenderViewToBitmap(target, {33, 33, 32});  // level 0, L = T = 17
  EXPECT_EQ(At(target, 0, 0), At(map.Level(0), 17, 17));
}

TEST(MipMapMapTest, FilteredViewIsBlackOffTheImage) {
  TMipMapMap map;
  map.LoadFromBitmap(Flat(64, 64, White));
  TBitmap target(40, 20);
  map.RenderViewToBitmap(target, {500, 500, 20});
  EXPECT_TRUE(AllBlack(target));
  // Centred on X = 0: L = -20, SW = 40, so column c samples x = c - 20.
  map.RenderViewToBitmap(target, {0, 32, 20});
  for (int y = 0; y < 20; ++y) {
    EXPECT_EQ(At(target, 19, y), Black);
    EXPECT_EQ(At(target, 20, y), White);
  }
  // A level under 2 pixels wide or high gives black everywhere.
  TMipMapMap one;
  one.LoadFromBitmap(Flat(1, 1, White));
  TBitmap small(5, 5);
  one.RenderViewToBitmap(small, {0.5, 0.5, 1});
  EXPECT_TRUE(AllBlack(small));
  TMipMapMap thin;
  thin.LoadFromBitmap(Flat(50, 1, White));
  thin.RenderViewToBitmap(small, {25, 0.5, 3});
  EXPECT_TRUE(AllBlack(small));
}

TEST(MipMapMapTest, EmptyPyramidDrawsNothing) {
  TMipMapMap map;
  EXPECT_TRUE(map.IsEmpty());
  TRecordingBox box(30, 20);
  map.PaintView(box.Box, {0, 0, 300});
  EXPECT_TRUE(box.Changed.empty());
  EXPECT_EQ(Pixels(box.Box.Surface()), Pixels(Flat(30, 20, White)));
  TBitmap target = Flat(8, 8, {1, 2, 3});
  map.RenderViewToBitmap(target, {0, 0, 300});
  EXPECT_EQ(Pixels(target), Pixels(Flat(8, 8, {1, 2, 3})));
  map.PaintOverview(box.Box);
  EXPECT_TRUE(box.Changed.empty());
}

TEST(MipMapMapTest, PaintViewDrawsTheSamePictureOverTheWholeBox) {
  TMipMapMap map;
  map.LoadFromBitmap(Noise(300, 200, 5));
  const TViewPoint view{150, 90, 170};
  TBitmap target(70, 50);
  map.RenderViewToBitmap(target, view);
  TRecordingBox box(70, 50);
  map.PaintView(box.Box, view);
  EXPECT_EQ(Pixels(box.Box.Surface()), Pixels(target));
  ASSERT_EQ(box.Changed.size(), 1u);
  EXPECT_EQ(box.Changed[0], (TRect{0, 0, 70, 50}));
  TRecordingBox none(0, 10);
  map.PaintView(none.Box, view);
  EXPECT_TRUE(none.Changed.empty());
}

TEST(MipMapMapTest, FastKernelsGiveTheScalarBytes) {
  // Two threads and vector code (AVX2, and AVX-512 where the processor has
  // it) must give exactly the plain loop's bytes: enlarged, reduced, at the
  // edges and wholly inside, odd widths included.
  if (!platform::ProcessorFeatures().Avx512Permutes) std::printf("note: no AVX-512 here, its kernel goes untested\n");
  TMipMapMap map;
  map.LoadFromBitmap(Noise(777, 555, 6));
  const TViewPoint views[] = {{400, 300, 90}, {400, 300, 700}, {5, 7, 450}, {770, 550, 333}, {380, 270, 1200}};
  const int sizes[][2] = {{401, 299}, {320, 240}, {97, 411}};
  for (const auto& size : sizes) {
    for (const auto& view : views) {
      TBitmap reference(size[0], size[1]);
      map.RenderViewToBitmap(reference, view, TBilinear::TKernel::Scalar);
      for (auto kernel : {TBilinear::TKernel::VectorOneThread, TBilinear::TKernel::Avx2OneThread,
                          TBilinear::TKernel::ScalarTwoThreads, TBilinear::TKernel::TwoStageScalar,
                          TBilinear::TKernel::Auto}) {
        TBitmap fast(size[0], size[1]);
        map.RenderViewToBitmap(fast, view, kernel);
        EXPECT_EQ(Pixels(fast), Pixels(reference))
            << "kernel " << static_cast<int>(kernel) << " size " << size[0] << "x" << size[1] << " view "
            << view.X << "," << view.Y << "," << view.Altitude;
      }
    }
  }
  // The overview goes through the same kernels.
  TPaintBox scalarBox(161, 120), fastBox(161, 120);
  map.PaintOverview(scalarBox, TBilinear::TKernel::Scalar);
  map.PaintOverview(fastBox);
  EXPECT_EQ(Pixels(fastBox.Surface()), Pixels(scalarBox.Surface()));
}

// ---- fast view --------------------------------------------------------------

TEST(MipMapMapTest, FastViewBands) {
  struct TCase {
    const char* Name;
    int ImageW, ImageH;
    TViewPoint View;
    std::vector<TRect> Bands;  // as (left, top, right, bottom)
  };
  const TCase cases[] = {
      {"left and top", 2000, 1500, {100, 100, 300}, {{0, 0, 135, 527}, {0, 0, 622, 87}}},
      {"right and bottom", 1000, 800, {950, 780, 300}, {{399, 0, 622, 527}, {0, 299, 622, 527}}},
      {"inside", 2000, 1500, {1000, 800, 300}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMipMapMap map;
  map.LoadFromBitmap(Flat(c.ImageW, c.ImageH, White));
    TRecordingBox box(622, 527);
    map.PaintViewFast(box.Box, c.View, true);
    ASSERT_EQ(box.Changed.size(), c.Bands.size() + 1);
    for (size_t i = 0; i < c.Bands.size(); ++i) EXPECT_EQ(box.Changed[i], c.Bands[i]) << i;
    EXPECT_EQ(box.Changed.back(), (TRect{0, 0, 622, 527}));  // the stretch
    EXPECT_EQ(box.Box.StretchBltMode(), platform::TStretchMode::Halftone);
    for (const TRect& band : c.Bands) {
      EXPECT_EQ(At(box.Box.Surface(), band.Left, band.Top), Black);
      EXPECT_EQ(At(box.Box.Surface(), band.Right - 1, band.Bottom - 1), Black);
    }
    EXPECT_EQ(At(box.Box.Surface(), 311, 263), White);  // the centre shows the image
  }
}

TEST(MipMapMapTest, FastViewUnfilteredUsesACoarserLevelAndPlainStretch) {
  // 622 x 527 at altitude 1000: filtered from level 0, unfiltered from level 1
  // (L = 205, T = 150, SW = 590, SH = 500, all inside a 2000 x 1500 image).
  TBitmap image = Flat(2000, 1500, White);
  TMipMapMap map;
  map.LoadFromBitmap(image);
  TRecordingBox box(622, 527);
  map.PaintViewFast(box.Box, {1000, 800, 1000}, false);
  EXPECT_EQ(box.Box.StretchBltMode(), platform::TStretchMode::BlackOnWhite);
  ASSERT_EQ(box.Changed.size(), 1u);
  EXPECT_TRUE(Pixels(box.Box.Surface()) == Pixels(Flat(622, 527, White)));
}

TEST(MipMapMapTest, FastViewWithNoImageIsBlack) {
  TMipMapMap map;
  TRecordingBox box(622, 527);
  map.PaintViewFast(box.Box, {1000, 800, 300}, true);  // L >= 0: the right band covers all
  EXPECT_TRUE(AllBlack(box.Box.Surface()));
  TRecordingBox empty(0, 527);
  map.PaintViewFast(empty.Box, {1000, 800, 300}, true);
  EXPECT_TRUE(empty.Changed.empty());
}

TEST(MipMapMapTest, FastViewCloserThanOnePixelShowsThePixelUnderTheCentre) {
  TBitmap image = Noise(4, 4, 7);
  TMipMapMap map;
  map.LoadFromBitmap(image);
  TPaintBox box(20, 10);
  map.PaintViewFast(box, {2.5, 1.5, 0.2}, true);  // SW and SH round to 0
  EXPECT_EQ(Pixels(box.Surface()), Pixels(Flat(20, 10, At(image, 2, 1))));
  map.PaintViewFast(box, {-3, 1.5, 0.2}, false);
  EXPECT_TRUE(AllBlack(box.Surface()));
}

// ---- overview ---------------------------------------------------------------

TEST(MipMapMapTest, OverviewLevel) {
  TMipMapMap map;
  map.LoadFromBitmap(Flat(4000, 3000, White));
  EXPECT_EQ(map.OverviewLevel(161, 120), 4);  // 250 x 187
  EXPECT_EQ(map.Level(4).Width(), 250);
  EXPECT_EQ(map.Level(4).Height(), 187);
  EXPECT_EQ(map.OverviewLevel(2000, 1500), 0);  // exactly twice qualifies
  EXPECT_EQ(map.OverviewLevel(1999, 1500), 1);
  EXPECT_EQ(map.OverviewLevel(2000, 30), 6);  // the height decides: 46 <= 60
  EXPECT_EQ(map.OverviewLevel(2000, 10), 7);  // stops at level 7 (23 rows)
  EXPECT_EQ(map.OverviewLevel(1, 1), 7);
  TMipMapMap flat;
  flat.LoadFromBitmap(Flat(200, 100, White));
  EXPECT_EQ(flat.OverviewLevel(1, 1), 6);  // level 7 is 1 x 0
}

TEST(MipMapMapTest, OverviewStretchesTheWholeLevelAndEndsOnTheLastColumn) {
  // 100 x 80 on a 161 x 128 box: the last box column samples x = 99.38; both
  // its source pixels are column 99.
  TBitmap image = Flat(100, 80, {10, 20, 30});
  for (int y = 0; y < 80; ++y) Put(image, 99, y, {200, 100, 50});
  TMipMapMap map;
  map.LoadFromBitmap(image);
  TRecordingBox box(161, 128);
  map.PaintOverview(box.Box);
  for (int y = 0; y < 128; ++y) {
    ASSERT_EQ(At(box.Box.Surface(), 160, y), (TBgr{200, 100, 50})) << y;
    ASSERT_EQ(At(box.Box.Surface(), 0, y), (TBgr{10, 20, 30})) << y;
  }
  ASSERT_EQ(box.Changed.size(), 1u);
  EXPECT_EQ(box.Changed[0], (TRect{0, 0, 161, 128}));
  // Top-left box pixel samples the chosen level at (0, 0) exactly.
  TMipMapMap noisy;
  noisy.LoadFromBitmap(Noise(4000, 3000, 8));
  TPaintBox overview(161, 120);
  noisy.PaintOverview(overview);
  EXPECT_EQ(At(overview.Surface(), 0, 0), At(noisy.Level(4), 0, 0));
  // A box of one pixel does not read past a level with no rows.
  TMipMapMap flat;
  flat.LoadFromBitmap(Flat(200, 100, {1, 2, 3}));
  TPaintBox dot(1, 1);
  flat.PaintOverview(dot);
  EXPECT_EQ(At(dot.Surface(), 0, 0), (TBgr{1, 2, 3}));
}

// ---- view frame -------------------------------------------------------------

TEST(MipMapMapTest, ViewFrameSizeAndPlace) {
  TMipMapMap map;
  map.LoadFromBitmap(Flat(4000, 3000, White));
  struct TCase {
    TViewPoint View;
    int MapW, MapH;
    TRect Frame;
  };
  const TCase cases[] = {
      {{2000, 1500, 300}, 622, 527, {74, 54, 88, 66}},  // 73.5 -> 74
      {{2000, 1500, 300}, 300, 400, {74, 52, 86, 68}},  // portrait: FH = 16, FW = 12
      {{0, 0, 300}, 622, 527, {-7, -6, 7, 6}},
  };
  for (const auto& c : cases) {
    TPaintBox box(161, 120);
    const TRect frame = map.DrawViewFrame(box, {-1, -1, -1, -1}, c.View, c.MapW, c.MapH);
    EXPECT_EQ(frame, c.Frame) << frame.Left << "," << frame.Top << "," << frame.Right << "," << frame.Bottom;
  }
}

TEST(MipMapMapTest, ViewFrameErasesTheOldFrame) {
  TMipMapMap map;
  map.LoadFromBitmap(Noise(4000, 3000, 9));
  TPaintBox box(161, 120);
  map.PaintOverview(box);
  const auto clean = Pixels(box.Surface());
  // The first frame after a repaint erases nothing.
  const TRect first = map.DrawViewFrame(box, {-1, -1, -1, -1}, {2000, 1500, 300}, 622, 527);
  const auto withFirst = Pixels(box.Surface());
  EXPECT_NE(withFirst, clean);
  // Moving it: the old one goes, the new one comes.
  const TRect second = map.DrawViewFrame(box, first, {1000, 1000, 600}, 622, 527);
  TPaintBox expected(161, 120);
  map.PaintOverview(expected);
  expected.FrameRectNotXor(second, 255, 0, 0, 5);
  EXPECT_EQ(Pixels(box.Surface()), Pixels(expected.Surface()));
  // Drawing the same frame again restores the overview.
  box.FrameRectNotXor(second, 255, 0, 0, 5);
  EXPECT_EQ(Pixels(box.Surface()), clean);
}

TEST(MipMapMapTest, ViewFrameWithNoImageDrawsNothingNew) {
  TMipMapMap map;
  TPaintBox box(161, 120);
  const auto white = Pixels(box.Surface());
  const TRect frame = map.DrawViewFrame(box, {-1, -1, -1, -1}, {2000, 1500, 300}, 622, 527);
  EXPECT_TRUE(frame.IsEmpty());
  EXPECT_EQ(Pixels(box.Surface()), white);
  // Erasing what it returned changes nothing either.
  map.DrawViewFrame(box, frame, {0, 0, 300}, 622, 527);
  EXPECT_EQ(Pixels(box.Surface()), white);
}

}  // namespace
