/*
 * Draws a rectangle of one pyramid level from cached tiles, asking the fetcher for those that are
 * missing. Compose copies what the cache holds, fills gaps from the nearest coarser tile kept or
 * with black, and returns without waiting. When a tile arrives or fails, the fetcher calls back
 * through FArrived, so the owner can compose again. Settle repeats that cycle synchronously, using
 * the FAsked count that Compose raises to see whether a pass still requested anything.
 */
#include "calc/tiles/tiledpyramid.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>

using platform::TBitmap;

namespace {

// The tiles whose cores (the grid cells, overlap not counted) meet rect.
struct TTileRange {
  int64_t Column0, Column1, Row0, Row1;  // inclusive
};

TTileRange RangeOf(const TTileSource& source, const TLevelRect& rect) {
  const int64_t tw = source.Description().TileWidth, th = source.Description().TileHeight;
  // The ends are inclusive, hence the - 1: 256 pixels from 0 with 256-pixel tiles touch column 0
  // only. The rectangle must not be empty, which callers check first.
  return TTileRange{rect.X / tw, (rect.X + rect.Width - 1) / tw, rect.Y / th, (rect.Y + rect.Height - 1) / th};
}

// The part of rect in the grid cell of tile (column, row).
TLevelRect CellPart(const TTileSource& source, const TLevelRect& rect, int64_t column, int64_t row) {
  // For X 200 and width 100 with 256-pixel tiles, column 0 gets 200 to 256 (56 pixels) and column
  // 1 gets 256 to 300 (44).
  const int64_t tw = source.Description().TileWidth, th = source.Description().TileHeight;
  const int64_t x0 = std::max(rect.X, column * tw), x1 = std::min(rect.X + rect.Width, (column + 1) * tw);
  const int64_t y0 = std::max(rect.Y, row * th), y1 = std::min(rect.Y + rect.Height, (row + 1) * th);
  return TLevelRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// FCache copies the pointer before FFetcher's initializer moves it away, so FCache and FSource
// have to be declared ahead of FFetcher. The callback captures this, which ties the object to its
// address.
TTiledPyramid::TTiledPyramid(std::shared_ptr<const TTileSource> source, std::shared_ptr<TTileCache> cache,
                             TTileFetcherOptions options)
    : FSource(std::move(source)),
      FCache(cache),
      FFetcher(
          FSource, std::move(cache),
          [this](const TTileKey& key, bool ok) {
            // Held during the call, so once SetArrived returns the previous callback is no longer
            // running. A callback must not call SetArrived itself, or it would deadlock.
            std::lock_guard<std::mutex> lock(FArrivedMutex);
            if (FArrived) FArrived(key, ok);
          },
          std::move(options)) {}

void TTiledPyramid::SetArrived(TTileFetcher::TArrived arrived) {
  std::lock_guard<std::mutex> lock(FArrivedMutex);
  FArrived = std::move(arrived);
}

// Ends early when a pass requests nothing new. Tiles that failed are not requested again, so they
// do not keep it going.
void TTiledPyramid::Settle(const std::function<void()>& render, int passes) {
  for (int pass = 0; pass < passes; ++pass) {
    const uint64_t asked = FAsked.load();
    render();
    if (FAsked.load() == asked) return;
    while (FFetcher.Pending() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TComposeResult TTiledPyramid::Compose(int k, const TLevelRect& rect, TBitmap& window, int priority) {
  // The pixels start undefined, so each cell below must be written by one of three ways: the exact
  // tile, black, or a coarser tile.
  window.SetSizeUninitialized(static_cast<int>(rect.Width), static_cast<int>(rect.Height));
  TComposeResult result;
  if (rect.Width <= 0 || rect.Height <= 0) return result;
  const TTileRange range = RangeOf(*FSource, rect);
  for (int64_t row = range.Row0; row <= range.Row1; ++row) {
    for (int64_t column = range.Column0; column <= range.Column1; ++column) {
      const TLevelRect part = CellPart(*FSource, rect, column, row);
      const int64_t left = part.X - rect.X, top = part.Y - rect.Y;  // in the window
      const TTileKey key = FSource->Key(k, column, row);
      if (const TTileCache::TTile tile = FCache->Find(key)) {
        const TLevelRect at = FSource->TileRect(k, column, row);
        for (int64_t y = 0; y < part.Height; ++y) {
          // A tile's bitmap may begin before its cell because of overlap; subtracting at turns
          // level positions into positions inside the bitmap. Pixels take 3 bytes.
          std::memcpy(window.ScanLine(static_cast<int>(top + y)) + 3 * left,
                      tile->ScanLine(static_cast<int>(part.Y + y - at.Y)) + 3 * (part.X - at.X),
                      static_cast<size_t>(3 * part.Width));
        }
        continue;
      }
      // Failed tiles count as missing too, so Failed is a part of Missing and not an addition to
      // it.
      ++result.Missing;
      if (FFetcher.Failed(key)) {
        ++result.Failed;
      } else {
        FFetcher.Request(key, priority);
        ++FAsked;
      }
      // Meanwhile the best coarser tile kept: the cell lies inside one tile
      // of each coarser level, since the grids of all levels are aligned.
      TTileCache::TTile coarse;
      int d = 1;
      // The increment also runs after a hit, so the --d below restores the level found: a hit at d
      // = 2 leaves the loop with 3. Column 5 at k lies in column 5 >> 2 = 1 there.
      for (; k + d < FSource->LevelCount() && !coarse; ++d) coarse = FCache->Find(FSource->Key(k + d, column >> d, row >> d));
      --d;
      if (!coarse) {
        for (int64_t y = 0; y < part.Height; ++y) {
          std::memset(window.ScanLine(static_cast<int>(top + y)) + 3 * left, 0, static_cast<size_t>(3 * part.Width));
        }
        continue;
      }
      const TLevelRect at = FSource->TileRect(k + d, column >> d, row >> d);
      for (int64_t y = 0; y < part.Height; ++y) {
        // Halving truncates, so the last pixels can map past the coarse edge: a side of 5 becomes
        // 2, and pixel 4 maps to 2, held at 1. Each coarse pixel is repeated up to 2^d times each
        // way.
        const int64_t sy = std::clamp(((part.Y + y) >> d) - at.Y, int64_t{0}, at.Height - 1);
        const uint8_t* from = coarse->ScanLine(static_cast<int>(sy));
        uint8_t* to = window.ScanLine(static_cast<int>(top + y)) + 3 * left;
        for (int64_t x = 0; x < part.Width; ++x) {
          const int64_t sx = std::clamp(((part.X + x) >> d) - at.X, int64_t{0}, at.Width - 1);
          std::memcpy(to + 3 * x, from + 3 * sx, 3);
        }
      }
    }
  }
  return result;
}

// Walks the same cells as Compose but only counts: nothing is drawn or requested, and FAsked stays
// as it is.
TComposeResult TTiledPyramid::Missing(int k, const TLevelRect& rect) const {
  TComposeResult result;
  if (rect.Width <= 0 || rect.Height <= 0) return result;
  const TTileRange range = RangeOf(*FSource, rect);
  for (int64_t row = range.Row0; row <= range.Row1; ++row) {
    for (int64_t column = range.Column0; column <= range.Column1; ++column) {
      const TTileKey key = FSource->Key(k, column, row);
      if (FCache->Contains(key)) continue;
      ++result.Missing;
      if (FFetcher.Failed(key)) ++result.Failed;
    }
  }
  return result;
}
