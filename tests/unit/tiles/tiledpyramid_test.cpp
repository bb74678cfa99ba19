#include "calc/tiles/tiledpyramid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "calc/tiles/tiledecoder.h"
#include "calc/tiles/tilesourceopen.h"
#include "testhelpers.h"
#include "unit/tiles/tilefixture.h"
#include "unit/tiles/localserver.h"

namespace {

using tilefixture::TLayout;

platform::TBitmap TileOnDisc(const TTileSource& source, int k, int64_t column, int64_t row) {
  const std::string bytes = testhelpers::ReadBytes(source.TileAddress(k, column, row));
  const TLevelRect rect = source.TileRect(k, column, row);
  return DecodeTile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), static_cast<int>(rect.Width),
                    static_cast<int>(rect.Height));
}

const uint8_t* Pixel(const platform::TBitmap& b, int64_t x, int64_t y) {
  return b.ScanLine(static_cast<int>(y)) + 3 * x;
}

TEST(TiledPyramid, DrawsMissingTilesFromTheBestCoarserOneUntilTheyArrive) {
  tilefixture::EnsureQtCore();
  const std::string dir = testhelpers::ScratchDir("tiledpyramid");
  // Overlap 1: a tile's picture starts a pixel left of and above its cell.
  const auto source = OpenTileSource(tilefixture::WritePyramid(dir, "p", 300, 200, TLayout::DeepZoom, 64, 1, ".png"));
  auto cache = std::make_shared<TTileCache>(uint64_t{64} << 20);
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  TTiledPyramid pyramid(source, cache);
  pyramid.SetArrived([&](const TTileKey&, bool) {
    std::lock_guard<std::mutex> lock(mutex);
    ++arrived;
    changed.notify_all();
  });
  // Level 2 (75 x 50) is one kept tile; level 1 has none.
  cache->Insert(source->Key(2, 1, 0), std::make_shared<platform::TBitmap>(TileOnDisc(*source, 2, 1, 0)));
  const TLevelRect rect{100, 30, 170, 120};  // level 0: columns 1 to 4, rows 0 to 2
  platform::TBitmap window;
  TComposeResult result = pyramid.Compose(0, rect, window, 0);
  EXPECT_EQ(result.Missing, 12);
  EXPECT_EQ(result.Failed, 0);
  ASSERT_EQ(window.Width(), 170);
  ASSERT_EQ(window.Height(), 120);
  const platform::TBitmap coarse = TileOnDisc(*source, 2, 1, 0);  // level-2 columns 63.. of the grid, with its overlap
  for (int64_t y = 0; y < rect.Height; y += 9) {
    for (int64_t x = 0; x < rect.Width; x += 7) {
      const int64_t lx = (rect.X + x) >> 2, ly = (rect.Y + y) >> 2;  // level-2 pixel under it
      // Cells of level-2 tile 1 (columns from 64) come from the kept tile;
      // the others have no coarser tile kept and stay black.
      const uint8_t* expected = lx >= 64 ? Pixel(coarse, lx - 63, ly) : nullptr;
      const uint8_t* got = Pixel(window, x, y);
      if (rect.X + x >= 256) {
        ASSERT_EQ(std::memcmp(got, expected, 3), 0) << x << "," << y;
      } else {
        ASSERT_EQ(got[0] | got[1] | got[2], 0) << x << "," << y;
      }
    }
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 12; }));
  }
  EXPECT_TRUE(pyramid.Missing(0, rect).Complete());
  EXPECT_TRUE(pyramid.Compose(0, rect, window, 0).Complete());
  // Now every pixel is the image's own.
  for (int64_t y = 0; y < rect.Height; ++y) {
    for (int64_t x = 0; x < rect.Width; ++x) {
      ASSERT_EQ(Pixel(window, x, y)[2], vipsfixture::PatternSample(static_cast<int>(rect.X + x), static_cast<int>(rect.Y + y), 0));
    }
  }
}

}  // namespace
