// The overview and its frame, on small images whose every pixel is known.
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

TEST(Overview, OverviewLevel) {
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

TEST(Overview, OverviewStretchesTheWholeLevelAndEndsOnTheLastColumn) {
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

TEST(Overview, ViewFrameSizeAndPlace) {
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

TEST(Overview, ViewFrameErasesTheOldFrame) {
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

TEST(Overview, ViewFrameWithNoImageDrawsNothingNew) {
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
