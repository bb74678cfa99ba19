// The fast view, on small images whose every pixel is known.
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

TEST(FastView, FastKernelsGiveTheScalarBytes) {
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

TEST(FastView, FastViewBands) {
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

TEST(FastView, FastViewUnfilteredUsesACoarserLevelAndPlainStretch) {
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

TEST(FastView, FastViewWithNoImageIsBlack) {
  TMipMapMap map;
  TRecordingBox box(622, 527);
  map.PaintViewFast(box.Box, {1000, 800, 300}, true);  // L >= 0: the right band covers all
  EXPECT_TRUE(AllBlack(box.Box.Surface()));
  TRecordingBox empty(0, 527);
  map.PaintViewFast(empty.Box, {1000, 800, 300}, true);
  EXPECT_TRUE(empty.Changed.empty());
}

TEST(FastView, FastViewCloserThanOnePixelShowsThePixelUnderTheCentre) {
  TBitmap image = Noise(4, 4, 7);
  TMipMapMap map;
  map.LoadFromBitmap(image);
  TPaintBox box(20, 10);
  map.PaintViewFast(box, {2.5, 1.5, 0.2}, true);  // SW and SH round to 0
  EXPECT_EQ(Pixels(box.Surface()), Pixels(Flat(20, 10, At(image, 2, 1))));
  map.PaintViewFast(box, {-3, 1.5, 0.2}, false);
  EXPECT_TRUE(AllBlack(box.Surface()));
}

}  // namespace
