// The filtered view, on small images whose every pixel is known.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bgrpixels.h"
#include "calc/draw/bilinear.h"
#include "calc/pyramid/mipmapmap.h"
#include "platform/processor.h"
#include "testhelpers.h"

namespace {

using bgrpixels::AllBlack;
using bgrpixels::At;
using bgrpixels::Black;
using bgrpixels::Flat;
using bgrpixels::Put;
using bgrpixels::TBgr;
using bgrpixels::TRecordingBox;
using bgrpixels::White;
using platform::TBitmap;
using platform::TPaintBox;
using platform::TRect;
using testhelpers::Noise;
using testhelpers::Pixels;

TEST(FilteredView, FilteredViewAtScaleOneCopiesPixelsAndBlackensTheLastColumnAndRow) {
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

TEST(FilteredView, BlendRoundsTiesToEven) {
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

TEST(FilteredView, FilteredViewUsesTheChosenLevel) {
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

TEST(FilteredView, FilteredViewIsBlackOffTheImage) {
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

TEST(FilteredView, EmptyPyramidDrawsNothing) {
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

TEST(FilteredView, PaintViewDrawsTheSamePictureOverTheWholeBox) {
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

}  // namespace
