/*
 * Draws on small paint boxes and checks both the pixels and the rectangles reported through
 * OnChanged. A reported rectangle is the drawn area cut to the box, with right and bottom
 * exclusive, and a call that draws nothing reports nothing. The listener is optional, and the
 * stretch mode is state of the box that later stretches use.
 */
#include "platform/paintbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using platform::TBitmap;
using platform::TPaintBox;
using platform::TRasterOp;
using platform::TRect;
using platform::TStretchMode;

struct Recorder {
  std::vector<TRect> changes;
  void Attach(TPaintBox& box) {
    // The callback captures this recorder's address, so the recorder must stay alive and in place
    // while the box draws.
    box.OnChanged = [this](const TRect& r) { changes.push_back(r); };
  }
};

TEST(PaintBox, SetSizeMakesEveryPixelWhite) {
  TPaintBox box(3, 2);
  // Blackened first, so pixels kept from before the resize would show up as not white.
  box.BitBlt(0, 0, 3, 2, nullptr, 0, 0, TRasterOp::Blackness);
  box.SetSize(5, 4);
  EXPECT_EQ(box.Width(), 5);
  EXPECT_EQ(box.Height(), 4);
  bool white = true;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 15; ++x) white = white && box.Surface().ScanLine(y)[x] == 255;
  }
  EXPECT_TRUE(white);
}

TEST(PaintBox, ReportsEachChangeClippedToTheBoxAndSkipsEmptyOnes) {
  TBitmap src(4, 4);
  struct Case {
    const char* name;
    void (*draw)(TPaintBox&, const TBitmap&);
    std::vector<TRect> expected;
  };
  // All cases run on a box of 10 x 8. The block at -5, -1 of size 7 x 3 ends at 2, 2, hence {0, 0,
  // 2, 2}. A pen of 5 reaches 2 pixels beyond the outline, so {2, 3, 6, 7} grows to {0, 1, 8, 9},
  // and the bottom is then cut to 8.
  const Case cases[] = {
      {"block inside", [](TPaintBox& b, const TBitmap& s) { b.BitBlt(1, 2, 3, 4, &s, 0, 0, TRasterOp::SrcCopy); },
       {{1, 2, 4, 6}}},
      {"block past the top left",
       [](TPaintBox& b, const TBitmap&) { b.BitBlt(-5, -1, 7, 3, nullptr, 0, 0, TRasterOp::Blackness); },
       {{0, 0, 2, 2}}},
      {"block outside", [](TPaintBox& b, const TBitmap& s) { b.BitBlt(10, 0, 3, 3, &s, 0, 0, TRasterOp::SrcAnd); },
       {}},
      {"copy without a source",
       [](TPaintBox& b, const TBitmap&) { b.BitBlt(1, 1, 3, 3, nullptr, 0, 0, TRasterOp::SrcCopy); }, {}},
      {"empty block", [](TPaintBox& b, const TBitmap& s) { b.BitBlt(1, 1, 0, 3, &s, 0, 0, TRasterOp::SrcCopy); }, {}},
      {"stretch over the right edge",
       [](TPaintBox& b, const TBitmap& s) { b.StretchBlt(6, 1, 20, 3, s, 0, 0, 4, 4); }, {{6, 1, 10, 4}}},
      {"degenerate stretch", [](TPaintBox& b, const TBitmap& s) { b.StretchBlt(0, 0, 5, 5, s, 0, 0, 0, 4); }, {}},
      {"frame grows by half the pen",
       [](TPaintBox& b, const TBitmap&) { b.FrameRectNotXor({2, 3, 6, 7}, 255, 0, 0, 5); }, {{0, 1, 8, 8}}},
      {"frame of zero width", [](TPaintBox& b, const TBitmap&) { b.FrameRectNotXor({2, 3, 2, 7}, 255, 0, 0, 5); },
       {}},
      {"direct change", [](TPaintBox& b, const TBitmap&) { b.Changed({-3, 4, 30, 12}); }, {{0, 4, 10, 8}}},
  };
  for (const auto& c : cases) {
    // A new box and recorder for each case keep the reports of one case out of the next.
    TPaintBox box(10, 8);
    Recorder recorder;
    recorder.Attach(box);
    c.draw(box, src);
    EXPECT_EQ(recorder.changes, c.expected) << c.name;
  }
}

TEST(PaintBox, StretchUsesTheBoxsMode) {
  // Two pixels 0x0F and 0xF0 onto one: the average differs from the AND.
  TBitmap src(2, 1);
  std::memset(src.ScanLine(0), 0x0F, 3);
  std::memset(src.ScanLine(0) + 3, 0xF0, 3);
  TPaintBox box(1, 1);
  EXPECT_EQ(box.StretchBltMode(), TStretchMode::BlackOnWhite);
  box.StretchBlt(0, 0, 1, 1, src, 0, 0, 2, 1);
  // 0x0F & 0xF0 is 0, the result of the default mode.
  EXPECT_EQ(box.Surface().ScanLine(0)[0], 0x00);
  box.SetStretchBltMode(TStretchMode::Halftone);
  box.StretchBlt(0, 0, 1, 1, src, 0, 0, 2, 1);
  EXPECT_EQ(box.Surface().ScanLine(0)[0], 0x80);  // (15 + 240) / 2 = 127.5 rounds up
}

TEST(PaintBox, DrawsWithoutAListener) {
  TPaintBox box(4, 4);
  box.FrameRectNotXor({0, 0, 4, 4}, 255, 0, 0, 1);
  EXPECT_EQ(box.Surface().ScanLine(0)[0], 0);    // blue of white under a red pen
  EXPECT_EQ(box.Surface().ScanLine(0)[2], 255);  // red kept
}

}  // namespace
