/*
 * Tests the block copy, the stretch and the inverting frame on small bitmaps whose results can be
 * worked out by hand, and on seeded random ones where two ways of drawing must agree. Pixels are
 * three bytes in the order blue, green, red. Most pictures are built from grey levels and read
 * back as a list, which also catches channels that drift apart. Destinations are filled with a
 * known value first, so a pixel that should have been left alone can be told from one that was
 * written. Extreme coordinates appear for each operation, because clipping must not overflow an
 * int.
 */
#include "platform/raster.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/stretch.h"
#include "testhelpers.h"

namespace {

using platform::TBitmap;
using testhelpers::SamePixels;
using platform::TRasterOp;
using platform::TRect;
using platform::TStretchKernel;
using platform::TStretchMode;

// A bitmap whose pixels are grey levels given row by row.
TBitmap Grey(int w, int h, const std::vector<int>& values) {
  TBitmap b(w, h);
  for (int y = 0; y < h; ++y) {
    // The values are taken row by row, so the list needs at least w * h entries, each from 0 to
    // 255.
    for (int x = 0; x < w; ++x) std::memset(b.ScanLine(y) + 3 * x, values[static_cast<size_t>(y * w + x)], 3);
  }
  return b;
}

// The grey level of every pixel, row by row; -1 where the three bytes differ.
std::vector<int> Greys(const TBitmap& b) {
  std::vector<int> out;
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      const uint8_t* p = b.ScanLine(y) + 3 * x;
      // Real levels run from 0 to 255, so -1 can never match an expected grey by accident.
      out.push_back(p[0] == p[1] && p[1] == p[2] ? p[0] : -1);
    }
  }
  return out;
}

TBitmap Random(int w, int h, uint32_t seed) {
  TBitmap b(w, h);
  // The standard fixes the output of mt19937, so a seed gives the same picture on every platform
  // and a failure can be repeated.
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w * 3; ++x) b.ScanLine(y)[x] = static_cast<uint8_t>(rng());
  }
  return b;
}

// ---- BitBlt ----------------------------------------------------------------

struct BlitCase {
  const char* name;
  int x, y, w, h, sx, sy;
  TRasterOp rop;
  // Passes a null pointer as the source; only Blackness may still draw then.
  bool nullSource;
  std::vector<int> expected;  // the 4 x 3 destination afterwards
};

TEST(RasterBitBlt, ClipsToBothSurfacesAndCombinesByteByByte) {
  // Destination 4 x 3 of 0x3C; source 3 x 2 with distinct bit patterns.
  const std::vector<int> source = {0x0F, 0xF0, 0x55,  //
                                   0xAA, 0x33, 0xFF};
  const int D = 0x3C;
  // Clipping on one surface must shift the other by the same amount. With the source origin at -1,
  // -1 the first row and column of the block have no source, so a block placed at 1, 0 starts
  // drawing at 2, 1 with source pixel 0, 0. For the operators, 0x3C & 0x0F is 0x0C and 0x3C ^ 0x0F
  // is 0x33. In the extreme case, origin plus width no longer fits an int.
  const BlitCase cases[] = {
      {"copy inside", 1, 1, 2, 2, 0, 0, TRasterOp::SrcCopy, false,
       {D, D, D, D, D, 0x0F, 0xF0, D, D, 0xAA, 0x33, D}},
      {"negative x and y cut the block's top left", -1, -1, 3, 2, 0, 0, TRasterOp::SrcCopy, false,
       {0x33, 0xFF, D, D, D, D, D, D, D, D, D, D}},
      {"negative source origin moves the destination", 1, 0, 3, 2, -1, -1, TRasterOp::SrcCopy, false,
       {D, D, D, D, D, D, 0x0F, 0xF0, D, D, D, D}},
      {"block past the right and bottom edges", 2, 1, 9, 9, 0, 0, TRasterOp::SrcCopy, false,
       {D, D, D, D, D, D, 0x0F, 0xF0, D, D, 0xAA, 0x33}},
      {"block past the source's edges", 0, 0, 4, 3, 1, 0, TRasterOp::SrcCopy, false,
       {0xF0, 0x55, D, D, 0x33, 0xFF, D, D, D, D, D, D}},
      {"and", 0, 1, 3, 2, 0, 0, TRasterOp::SrcAnd, false,
       {D, D, D, D, 0x0C, 0x30, 0x14, D, 0x28, 0x30, 0x3C, D}},
      {"xor", 1, 0, 3, 2, 0, 0, TRasterOp::SrcInvert, false,
       {D, 0x33, 0xCC, 0x69, D, 0x96, 0x0F, 0xC3, D, D, D, D}},
      {"blackness reads no source", -2, 1, 4, 5, 0, 0, TRasterOp::Blackness, true,
       {D, D, D, D, 0, 0, D, D, 0, 0, D, D}},
      {"blackness ignores the source origin", 3, 2, 1, 1, 99, 99, TRasterOp::Blackness, false,
       {D, D, D, D, D, D, D, D, D, D, D, 0}},
      {"zero width", 0, 0, 0, 3, 0, 0, TRasterOp::SrcCopy, false, std::vector<int>(12, D)},
      {"negative height", 0, 0, 3, -3, 0, 0, TRasterOp::Blackness, true, std::vector<int>(12, D)},
      {"copy without a source", 0, 0, 3, 2, 0, 0, TRasterOp::SrcCopy, true, std::vector<int>(12, D)},
      {"wholly outside", 4, 0, 3, 2, 0, 0, TRasterOp::SrcCopy, false, std::vector<int>(12, D)},
      {"source origin past its end", 0, 0, 3, 2, 3, 0, TRasterOp::SrcCopy, false, std::vector<int>(12, D)},
      {"extreme coordinates", INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, 0, TRasterOp::SrcCopy, false,
       std::vector<int>(12, D)},
  };
  const TBitmap src = Grey(3, 2, source);
  for (const auto& c : cases) {
    TBitmap dst = Grey(4, 3, std::vector<int>(12, D));
    platform::BitBlt(dst, c.x, c.y, c.w, c.h, c.nullSource ? nullptr : &src, c.sx, c.sy, c.rop);
    EXPECT_EQ(Greys(dst), c.expected) << c.name;
  }
}

TEST(RasterBitBlt, OverlappingMoveWithinOneBitmapReadsTheOldPixels) {
  const std::vector<int> start = {1, 2, 3, 4,  //
                                  5, 6, 7, 8,  //
                                  9, 10, 11, 12};
  struct Move {
    int x, y, sx, sy;
    TRasterOp rop;
    std::vector<int> expected;
  };
  // The first two moves go down-right and up-left, so no single copying order gets both right by
  // luck. In the first, a plain forward loop would overwrite the 5, 6, 7 of the middle row with 1,
  // 2, 3 and then copy those into the last row, which has to read 9, 5, 6, 7.
  const Move moves[] = {
      {1, 1, 0, 0, TRasterOp::SrcCopy, {1, 2, 3, 4, 5, 1, 2, 3, 9, 5, 6, 7}},
      {0, 0, 1, 1, TRasterOp::SrcCopy, {6, 7, 8, 4, 10, 11, 12, 8, 9, 10, 11, 12}},
      // Each pixel XORed with its old left neighbour: 1^2 = 3, 2^3 = 1, 3^4 = 7, ...
      {1, 0, 0, 0, TRasterOp::SrcInvert, {1, 3, 1, 7, 5, 3, 1, 15, 9, 3, 1, 7}},
  };
  for (const auto& m : moves) {
    TBitmap b = Grey(4, 3, start);
    // The comparison adds one row for the move along the rows, which then covers all three. The
    // diagonal moves keep to two rows, because a third would leave the bitmap.
    platform::BitBlt(b, m.x, m.y, 3, 2 + (m.y == 0 && m.sy == 0), &b, m.sx, m.sy, m.rop);
    EXPECT_EQ(Greys(b), m.expected) << m.x << "," << m.y << " from " << m.sx << "," << m.sy;
  }
}

// ---- StretchBlt: one axis at a time ---------------------------------------------

struct LineCase {
  const char* name;
  TStretchMode mode;
  std::vector<int> source;    // one line of grey pixels
  int s0, sn, dn;             // source origin and length, destination length (at 0)
  std::vector<int> expected;  // the destination line; 7 marks a pixel left untouched
};

TEST(RasterStretchBlt, LinesAlongEitherAxis) {
  const auto H = TStretchMode::Halftone;
  const auto B = TStretchMode::BlackOnWhite;
  // A halftone pixel is the average of the source it covers, weighted by overlap. At 3:2 each one
  // covers 1.5 pixels, so the first is (0 + 90 / 2) / 1.5 = 30 and the second (90 / 2 + 180) / 1.5
  // = 150. Parts outside the source carry no weight: from origin -1 at 2:1 the first pixel covers
  // -1 and 0 and gets 100, not 50. Black-on-white ANDs the pixels that share a destination, as in
  // 0xF0 & 0x3C = 0x30.
  const LineCase cases[] = {
      {"halftone 2:1 averages pairs, half rounds up", H, {10, 20, 30, 41, 0, 255}, 0, 6, 3, {15, 36, 128}},
      {"halftone 1:1 copies", H, {0, 1, 254, 255}, 0, 4, 4, {0, 1, 254, 255}},
      {"halftone 3:2 weighs by overlap", H, {0, 90, 180}, 0, 3, 2, {30, 150}},
      {"halftone 4:1", H, {1, 2, 3, 5, 200, 200, 200, 201}, 0, 8, 2, {3, 200}},
      {"halftone 1:2 repeats", H, {0, 200}, 0, 2, 4, {0, 0, 200, 200}},
      {"halftone 2:3 blends the straddled pair", H, {0, 90}, 0, 2, 3, {0, 45, 90}},
      {"halftone averages only the part inside", H, {100, 200}, -1, 4, 2, {100, 200}},
      {"halftone leaves pixels wholly outside", H, {100, 200}, -3, 4, 2, {7, 100}},
      {"halftone past the far end", H, {100, 200}, 1, 4, 4, {200, 7, 7, 7}},
      {"halftone source wholly outside", H, {100, 200}, 2, 2, 2, {7, 7}},
      {"black-on-white 1:2 repeats", B, {10, 20}, 0, 2, 4, {10, 10, 20, 20}},
      {"black-on-white 2:1 ands the dropped", B, {0xF0, 0x3C, 0x0F, 0xFF}, 0, 4, 2, {0x30, 0x0F}},
      {"black-on-white 3:2", B, {0xF0, 0x3C, 0x0F}, 0, 3, 2, {0xF0, 0x0C}},
      {"black-on-white 2:3", B, {10, 20}, 0, 2, 3, {10, 10, 20}},
      {"black-on-white leaves pixels wholly outside", B, {10, 20}, -1, 2, 4, {7, 7, 10, 10}},
      {"black-on-white straddling the left edge", B, {0xF0, 0x3C}, -1, 3, 2, {0xF0, 0x30}},
      {"black-on-white past the far end", B, {10, 20}, 1, 2, 4, {20, 20, 7, 7}},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.source.size());
    // The same line is laid out as one row and as one column, so both axes must give identical
    // numbers.
    for (const bool vertical : {false, true}) {
      for (const auto kernel : {TStretchKernel::Scalar, TStretchKernel::Avx2}) {
        const TBitmap src = vertical ? Grey(1, n, c.source) : Grey(n, 1, c.source);
        TBitmap dst = vertical ? Grey(1, c.dn, std::vector<int>(c.dn, 7)) : Grey(c.dn, 1, std::vector<int>(c.dn, 7));
        if (vertical) {
          platform::StretchBltWith(dst, 0, 0, 1, c.dn, src, 0, c.s0, 1, c.sn, c.mode, kernel, 1);
        } else {
          platform::StretchBltWith(dst, 0, 0, c.dn, 1, src, c.s0, 0, c.sn, 1, c.mode, kernel, 1);
        }
        EXPECT_EQ(Greys(dst), c.expected) << c.name << (vertical ? " (vertical)" : " (horizontal)");
      }
    }
  }
}

TEST(RasterStretchBlt, HalftoneAveragesTheFourPixelsOfA2By2Block) {
  // Channels differ so that a mixed-up byte order shows.
  TBitmap src(2, 2);
  const uint8_t px[4][3] = {{10, 100, 0}, {20, 110, 255}, {30, 120, 0}, {41, 131, 254}};
  // i / 2 is the row and i % 2 the column, so px lists the block row by row.
  for (int i = 0; i < 4; ++i) std::memcpy(src.ScanLine(i / 2) + 3 * (i % 2), px[i], 3);
  TBitmap dst(1, 1);
  platform::StretchBlt(dst, 0, 0, 1, 1, src, 0, 0, 2, 2, TStretchMode::Halftone);
  const uint8_t* p = dst.ScanLine(0);
  EXPECT_EQ(p[0], 25);   // 101 / 4 = 25.25
  EXPECT_EQ(p[1], 115);  // 461 / 4 = 115.25
  EXPECT_EQ(p[2], 127);  // 509 / 4 = 127.25
  // Overwrites the same destination pixel, and p still points at it for the checks below.
  platform::StretchBlt(dst, 0, 0, 1, 1, src, 0, 0, 2, 2, TStretchMode::BlackOnWhite);
  EXPECT_EQ(p[0], 10 & 20 & 30 & 41);
  EXPECT_EQ(p[1], 100 & 110 & 120 & 131);
  EXPECT_EQ(p[2], 0);
}

TEST(RasterStretchBlt, OneToOneIsACopyAndBlockRepeatsWhenEnlarged) {
  const TBitmap src = Random(13, 7, 1);
  for (const auto mode : {TStretchMode::Halftone, TStretchMode::BlackOnWhite}) {
    TBitmap dst(13, 7);
    platform::StretchBlt(dst, 0, 0, 13, 7, src, 0, 0, 13, 7, mode);
    EXPECT_TRUE(SamePixels(dst, src));
    TBitmap big(39, 21);
    platform::StretchBlt(big, 0, 0, 39, 21, src, 0, 0, 13, 7, mode);
    bool repeated = true;
    for (int y = 0; y < 21; ++y) {
      for (int x = 0; x < 39; ++x) {
        // The enlargement is exactly three times, so destination pixel x, y must show source pixel
        // x / 3, y / 3 in either mode.
        repeated = repeated && std::memcmp(big.ScanLine(y) + 3 * x, src.ScanLine(y / 3) + 3 * (x / 3), 3) == 0;
      }
    }
    EXPECT_TRUE(repeated);
  }
}

TEST(RasterStretchBlt, SourceReachingPastTheBitmapLeavesThoseDestinationPixels) {
  const TBitmap src = Grey(2, 2, {10, 20, 30, 40});
  for (const auto mode : {TStretchMode::Halftone, TStretchMode::BlackOnWhite}) {
    TBitmap dst = Grey(4, 4, std::vector<int>(16, 7));
    // The scale is 1:1, so destination pixel x, y looks at source x - 1, y - 1. Only the middle
    // four have a source; the others must keep their 7 and not turn black or repeat the edge.
    platform::StretchBlt(dst, 0, 0, 4, 4, src, -1, -1, 4, 4, mode);
    EXPECT_EQ(Greys(dst), (std::vector<int>{7, 7, 7, 7,  //
                                            7, 10, 20, 7,  //
                                            7, 30, 40, 7,  //
                                            7, 7, 7, 7}));
  }
}

TEST(RasterStretchBlt, DegenerateSizesDrawNothing) {
  const TBitmap src = Random(5, 5, 2);
  const TBitmap empty;
  struct Args {
    int dx, dy, dw, dh, sx, sy, sw, sh;
  };
  // Covers empty and negative sizes on either side, then rectangles that miss the destination or
  // the source. The last one starts at INT_MIN and is INT_MAX long, so it ends at -1, just before
  // the bitmap.
  const Args cases[] = {
      {0, 0, 4, 4, 0, 0, 0, 4},          {0, 0, 4, 4, 0, 0, 4, 0},   {0, 0, 4, 4, 0, 0, -4, 4},
      {0, 0, 4, 4, 0, 0, 4, -1},         {0, 0, 0, 4, 0, 0, 4, 4},   {0, 0, 4, 0, 0, 0, 4, 4},
      {0, 0, -4, 4, 0, 0, 4, 4},         {4, 0, 4, 4, 0, 0, 4, 4},   {-4, 0, 4, 4, 0, 0, 4, 4},
      {0, 0, 4, 4, 5, 0, 4, 4},          {0, 0, 4, 4, 0, -9, 4, 4},
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MAX},
  };
  for (const auto mode : {TStretchMode::Halftone, TStretchMode::BlackOnWhite}) {
    for (const auto& a : cases) {
      TBitmap dst = Grey(4, 4, std::vector<int>(16, 7));
      platform::StretchBlt(dst, a.dx, a.dy, a.dw, a.dh, src, a.sx, a.sy, a.sw, a.sh, mode);
      EXPECT_EQ(Greys(dst), std::vector<int>(16, 7)) << a.dx << " " << a.dw << " " << a.sx << " " << a.sw;
    }
    TBitmap dst = Grey(4, 4, std::vector<int>(16, 7));
    platform::StretchBlt(dst, 0, 0, 4, 4, empty, 0, 0, 4, 4, mode);
    EXPECT_EQ(Greys(dst), std::vector<int>(16, 7));
    TBitmap none;
    // There is no pixel to compare here; the call only has to return without touching memory.
    platform::StretchBlt(none, 0, 0, 4, 4, src, 0, 0, 4, 4, mode);
  }
}

TEST(RasterStretchBlt, HugeRectanglesStayWithinBothBitmaps) {
  // A source rectangle of billions of pixels over a small bitmap: only the
  // bitmap's pixels are read and the destination is filled from them.
  const TBitmap src = Grey(2, 2, {50, 50, 50, 50});
  for (const auto mode : {TStretchMode::Halftone, TStretchMode::BlackOnWhite}) {
    TBitmap dst = Grey(3, 3, std::vector<int>(9, 7));
    // Each destination pixel stands for about 715 million source columns. Both real columns fall
    // to the first pixel, so it becomes 50 and its neighbour stays 7.
    platform::StretchBlt(dst, 0, 0, 3, 3, src, 0, 0, INT_MAX, INT_MAX, mode);
    EXPECT_EQ(Greys(dst)[0], 50);
    EXPECT_EQ(Greys(dst)[1], 7);
    TBitmap wide = Grey(3, 3, std::vector<int>(9, 7));
    // The destination runs from -1073741824 to 1073741823, so the small bitmap lies well inside it
    // and has to be filled completely.
    platform::StretchBlt(wide, INT_MIN / 2, INT_MIN / 2, INT_MAX, INT_MAX, src, 0, 0, 2, 2, mode);
    EXPECT_EQ(Greys(wide), std::vector<int>(9, 50));
  }
}

TEST(RasterStretchBlt, ClippingByTheDestinationDoesNotMoveThePicture) {
  const TBitmap src = Random(31, 17, 3);
  for (const auto mode : {TStretchMode::Halftone, TStretchMode::BlackOnWhite}) {
    TBitmap whole(60, 40);
    platform::StretchBlt(whole, 0, 0, 47, 29, src, -3, 2, 33, 19, mode);
    TBitmap part(20, 12);
    // Same stretch as above, moved by -25, -11. Sampling must follow the full rectangle and not
    // the visible part, or the two pictures would differ by a fraction of a pixel.
    platform::StretchBlt(part, -25, -11, 47, 29, src, -3, 2, 33, 19, mode);
    bool same = true;
    // Column 25 of the whole picture starts at byte 75, and a row of 20 pixels has 60 bytes.
    for (int y = 0; y < 12; ++y) same = same && std::memcmp(part.ScanLine(y), whole.ScanLine(y + 11) + 75, 60) == 0;
    EXPECT_TRUE(same);
  }
}

TEST(RasterStretchBlt, VectorAndThreadedKernelsMatchThePlainOne) {
  struct Case {
    int srcW, srcH, dw, dh, sx, sy, sw, sh;
  };
  const Case cases[] = {
      {401, 233, 197, 111, 3, 5, 394, 222},     // about 2:1
      {401, 233, 300, 170, 0, 0, 401, 233},     // 1.34:1
      {401, 233, 257, 143, -30, -20, 380, 211}, // partly outside
      {401, 233, 333, 191, 10, 7, 200, 120},    // enlarged
      {401, 233, 231, 129, 0, 0, 231, 129},     // 1:1
      {1001, 97, 190, 300, 0, 0, 1001, 97},     // 5:1 across, enlarged down
      {37, 23, 503, 301, 1, 1, 35, 21},         // strong enlargement, odd sizes
      {2, 300, 255, 255, 0, 0, 2, 300},
      {300, 700, 150, 200, 0, 0, 300, 700},     // 3.5:1 down: three to five rows a pixel
      {300, 1001, 151, 190, 0, 0, 300, 1001},   // 5.3:1 down
  };
  uint32_t seed = 10;
  for (const auto& c : cases) {
    const TBitmap src = Random(c.srcW, c.srcH, ++seed);
    for (const auto mode : {TStretchMode::Halftone, TStretchMode::BlackOnWhite}) {
      // The destination is larger than the stretch and filled with noise. The rectangle starts at
      // 1, 1, which leaves a border of one pixel at the left, top and bottom and two at the right,
      // so a kernel that writes too far shows up as a difference.
      TBitmap plain = Random(c.dw + 3, c.dh + 2, seed);
      TBitmap fast = plain;
      TBitmap threaded = plain;
      platform::StretchBltWith(plain, 1, 1, c.dw, c.dh, src, c.sx, c.sy, c.sw, c.sh, mode, TStretchKernel::Scalar, 1);
      platform::StretchBltWith(fast, 1, 1, c.dw, c.dh, src, c.sx, c.sy, c.sw, c.sh, mode,
                               platform::BestStretchKernel(), 2);
      // Keeps the scalar kernel and changes only the last argument. If this picture matches and
      // the fast one does not, the fault lies with the kernel and not with the splitting of the
      // work.
      platform::StretchBltWith(threaded, 1, 1, c.dw, c.dh, src, c.sx, c.sy, c.sw, c.sh, mode,
                               TStretchKernel::Scalar, 2);
      EXPECT_TRUE(SamePixels(plain, fast)) << c.srcW << "x" << c.srcH << " -> " << c.dw << "x" << c.dh;
      EXPECT_TRUE(SamePixels(plain, threaded)) << c.srcW << "x" << c.srcH << " -> " << c.dw << "x" << c.dh;
    }
  }
}

// ---- FrameRectNotXor ------------------------------------------------------------

// Draws a red frame on white and returns the picture as text: '#' where the
// pixel turned red, '.' where it stayed white, '?' for anything else (a pixel
// inverted twice would be white again, so exactly-once shows as '#').
std::string FrameArt(int w, int h, const TRect& r, int pen) {
  // Nothing is filled here: the picture relies on a new bitmap starting out white.
  TBitmap b(w, h);
  platform::FrameRectNotXor(b, r, 255, 0, 0, pen);
  std::string art;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = b.ScanLine(y) + 3 * x;
      art += (p[0] == 0 && p[1] == 0 && p[2] == 255) ? '#' : (p[0] == 255 && p[1] == 255 && p[2] == 255) ? '.' : '?';
    }
    art += '\n';
  }
  return art;
}

TEST(RasterFrameRectNotXor, PenCentredOnTheOutlineCoversEachPixelOnce) {
  struct Case {
    int w, h;
    TRect r;
    int pen;
    const char* art;
  };
  // Right and bottom are exclusive, so the outline of {2, 2, 10, 8} runs through columns 2 to 9
  // and rows 2 to 7. A pen of 3 adds one pixel on each side of it, which covers columns 1 to 10
  // and rows 1 to 8 and leaves a hole of columns 4 to 7 in rows 4 and 5. Where two sides meet in a
  // corner, the shared pixels may be inverted only once, or they would return to white.
  const Case cases[] = {
      {12, 10, {2, 2, 10, 8}, 3,
       "............\n"
       ".##########.\n"
       ".##########.\n"
       ".##########.\n"
       ".###....###.\n"
       ".###....###.\n"
       ".##########.\n"
       ".##########.\n"
       ".##########.\n"
       "............\n"},
      {15, 13, {3, 3, 12, 11}, 5,
       "...............\n"
       ".#############.\n"
       ".#############.\n"
       ".#############.\n"
       ".#############.\n"
       ".#############.\n"
       ".#####...#####.\n"
       ".#####...#####.\n"
       ".#############.\n"
       ".#############.\n"
       ".#############.\n"
       ".#############.\n"
       ".#############.\n"},
      {6, 5, {-3, 1, 3, 4}, 1,  // one-pixel pen, partly off the left edge
       "......\n"
       "###...\n"
       "..#...\n"
       "###...\n"
       "......\n"},
      {6, 4, {1, 1, 4, 2}, 1,  // one row high: a single line
       "......\n"
       ".###..\n"
       "......\n"
       "......\n"},
      {6, 4, {4, 2, 1, 1}, 1,  // corners given the other way round
       "......\n"
       ".###..\n"
       "......\n"
       "......\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FrameArt(c.w, c.h, c.r, c.pen), c.art) << c.pen;
}

TEST(RasterFrameRectNotXor, KeepsThePenChannelAndInvertsTheOthers) {
  TBitmap b = Grey(2, 1, {0, 0});
  const uint8_t px[3] = {10, 20, 30};  // blue, green, red
  std::memcpy(b.ScanLine(0), px, 3);
  platform::FrameRectNotXor(b, {0, 0, 2, 1}, 255, 0, 0, 1);
  const uint8_t* p = b.ScanLine(0);
  // Each byte becomes NOT(pen XOR byte). The pen byte 0 turns blue 10 into 245 and green 20 into
  // 235, while the pen byte 255 leaves red at 30.
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{245, 235, 30}));
  EXPECT_EQ((std::vector<int>{p[3], p[4], p[5]}), (std::vector<int>{255, 255, 0}));  // black turns cyan
}

TEST(RasterFrameRectNotXor, ZeroWidthOrHeightChangesNothing) {
  // One rectangle without width, one without height and two without either, including one off the
  // bitmap. The pen of 5 must not make them visible.
  const TRect rects[] = {{5, 5, 5, 10}, {5, 5, 10, 5}, {-1, -1, -1, -1}, {0, 0, 0, 0}};
  const TBitmap before = Random(12, 12, 4);
  for (const auto& r : rects) {
    TBitmap b = before;
    platform::FrameRectNotXor(b, r, 255, 0, 0, 5);
    EXPECT_TRUE(SamePixels(b, before)) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
  }
}

TEST(RasterFrameRectNotXor, ExtremeRectanglesAndPensStayOnTheBitmap) {
  const TBitmap before = Random(40, 30, 7);
  TBitmap around = before;  // the bitmap lies inside the hole of a huge frame
  // Widening this outline by half the pen would pass both limits of int, so the edges cannot
  // simply be added up in that type.
  platform::FrameRectNotXor(around, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 255, 0, 0, 5);
  EXPECT_TRUE(SamePixels(around, before));
  TBitmap covered = before;  // a pen wider than the bitmap covers every pixel once
  // With a black pen the formula is a plain NOT. All four sides overlap on every pixel here, and a
  // pixel inverted an even number of times would come back unchanged.
  platform::FrameRectNotXor(covered, {10, 10, 20, 20}, 0, 0, 0, INT_MAX);
  bool allInverted = true;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 120; ++x) allInverted = allInverted && covered.ScanLine(y)[x] == (before.ScanLine(y)[x] ^ 0xFF);
  }
  EXPECT_TRUE(allInverted);
}

TEST(RasterFrameRectNotXor, DrawingTwiceRestoresEveryPixel) {
  std::mt19937 rng(5);
  const TBitmap before = Random(40, 30, 6);
  for (int i = 0; i < 300; ++i) {
    // Gives -10 up to size + 9, so corners fall on either side of the bitmap's edges and may come
    // in reverse order.
    auto coord = [&](int size) { return static_cast<int>(rng() % static_cast<unsigned>(size + 20)) - 10; };
    // Braces evaluate their items from left to right, so the draws from the generator have a fixed
    // order and the seed repeats the same frames.
    const TRect r{coord(40), coord(30), coord(40), coord(30)};
    const int pen = 1 + static_cast<int>(rng() % 8);
    const auto red = static_cast<uint8_t>(rng()), green = static_cast<uint8_t>(rng()), blue = static_cast<uint8_t>(rng());
    TBitmap b = before;
    platform::FrameRectNotXor(b, r, red, green, blue, pen);
    const bool changed = !SamePixels(b, before);
    // The operation undoes itself. With pen 0x0F, the byte 0x3C becomes NOT 0x33 = 0xCC, and a
    // second pass gives NOT 0xC3 = 0x3C again. This holds only if both passes touch the same
    // pixels equally often.
    platform::FrameRectNotXor(b, r, red, green, blue, pen);
    EXPECT_TRUE(SamePixels(b, before)) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom << " pen " << pen;
    // NOT(pen XOR x) == x only for a pen byte of 0xFF, so a frame whose
    // outline lies on the bitmap, in any other colour, changes something.
    const bool white = red == 255 && green == 255 && blue == 255;
    // Without this check a frame that draws nothing would pass the test above. It is limited to
    // corners on the bitmap, since other frames may or may not touch it.
    const bool visible = !white && r.Left != r.Right && r.Top != r.Bottom && r.Left >= 0 && r.Right >= 0 &&
                         r.Top >= 0 && r.Bottom >= 0 && r.Left < 40 && r.Right < 40 && r.Top < 30 && r.Bottom < 30;
    if (visible) {
      EXPECT_TRUE(changed) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
    }
  }
}

}  // namespace
