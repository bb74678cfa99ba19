// The pyramid's levels, on small images whose every pixel is known.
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

TEST(MipMapMapTest, LevelSizesHalveWithTruncation) {
  TMipMapMap map;
  map.LoadFromBitmap(Noise(101, 75, 1));
  // Integer halving of each side by itself: 75 goes 37, 18, 9, 4, 2, 1, and both sides reach 0 at
  // level 7.
  const int sizes[8][2] = {{101, 75}, {50, 37}, {25, 18}, {12, 9}, {6, 4}, {3, 2}, {1, 1}, {0, 0}};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(map.Level(k).Width(), sizes[k][0]) << k;
    EXPECT_EQ(map.Level(k).Height(), sizes[k][1]) << k;
  }
  EXPECT_EQ(map.ImageWidth(), 101);
  EXPECT_EQ(map.ImageHeight(), 75);
  TMipMapMap tiny;
  tiny.LoadFromBitmap(Noise(1, 1, 2));
  // 1 / 2 is 0, so a single pixel fills level 0 alone, yet the map does not count as empty.
  for (int k = 1; k < 8; ++k) EXPECT_TRUE(tiny.Level(k).Empty()) << k;
  EXPECT_FALSE(tiny.IsEmpty());
}

TEST(MipMapMapTest, HalvingTruncatesTheMeanAndIgnoresAnOddLastColumnAndRow) {
  // Blue 10, 20, 30, 41 gives 25 (101 / 4); green 0, 0, 0, 3 gives 0; red
  // 255, 255, 255, 254 gives 254. The third column and row must not count.
  TBitmap b = Flat(3, 3, White);
  // The sums leave remainders of 1, 3 and 3, so rounding to nearest instead of truncating would
  // show as green 1 and red 255.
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
      // True for the top right and bottom left quarters only, which makes level 1 a checkerboard
      // of 0 and 4.
      if ((x >= 2) != (y >= 2)) Put(four, x, y, {4, 4, 4});
    }
  }
  TMipMapMap deep;
  deep.LoadFromBitmap(four);
  EXPECT_EQ(At(deep.Level(1), 0, 0), (TBgr{0, 0, 0}));
  EXPECT_EQ(At(deep.Level(1), 1, 0), (TBgr{4, 4, 4}));
  EXPECT_EQ(At(deep.Level(2), 0, 0), (TBgr{2, 2, 2}));  // (0 + 4 + 4 + 0) div 4
}

// Recomputes each level byte by byte with plain integer arithmetic from the level below it, so an
// error is reported at the level where it first arises.
TEST(MipMapMapTest, EveryLevelIsTheTruncatedMeanOfTheOneBefore) {
  // Widths that leave every remainder of the vector groups at some level.
  for (int width : {301, 64, 47}) {
    SCOPED_TRACE(width);
    TMipMapMap map;
    map.LoadFromBitmap(Noise(width, 259, 10 + width));
    for (int k = 1; k < TMipMapMap::LevelCount; ++k) {
      const TBitmap& s = map.Level(k - 1);
      const TBitmap& d = map.Level(k);
      // The sizes must hold before any pixel is read: they keep row 2y + 1 and the right-hand
      // pixel of each pair inside the source level.
      ASSERT_EQ(d.Width(), s.Width() / 2);
      ASSERT_EQ(d.Height(), s.Height() / 2);
      for (int y = 0; y < d.Height(); ++y) {
        for (int x = 0; x < 3 * d.Width(); ++x) {
          // x counts bytes, three to a pixel. Byte 7 is channel 1 of pixel 2, made from bytes 13
          // and 16 of the two source rows.
          const int c = x % 3, p = x / 3;
          const int sum = s.ScanLine(2 * y)[6 * p + c] + s.ScanLine(2 * y)[6 * p + 3 + c] +
                          s.ScanLine(2 * y + 1)[6 * p + c] + s.ScanLine(2 * y + 1)[6 * p + 3 + c];
          ASSERT_EQ(d.ScanLine(y)[x], sum / 4) << "level " << k << " byte " << x << " row " << y;
        }
      }
    }
  }
}

}  // namespace
