#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "calc/tiles/tilecache.h"
#include "calc/tiles/tilefetcher.h"
#include "calc/tiles/tilesource.h"
#include "platform/bitmap.h"

// What a composed window of a level lacked.
struct TComposeResult {
  int Missing = 0;  // tiles of the level not there yet (drawn from a coarser level meanwhile)
  int Failed = 0;   // of those, tiles that failed for good
  bool Complete() const { return Missing == 0; }
};

// The pyramid of a tiled map: the source's own levels, drawn from the tiles
// kept in the cache. It hands the renderers windows of a level made of the
// tiles there, fetching the missing ones and drawing them meanwhile from the
// best coarser tile kept, scaled (nearest pixel); where no tile of any
// coarser level is kept either, the window is black. Nothing of the size of
// a level is ever allocated: a window is as large as the part drawn.
//
// Compose runs on the user-interface thread; the fetcher's workers fill
// the cache meanwhile and call arrived (see TTileFetcher) on a worker.
class TTiledPyramid {
 public:
  TTiledPyramid(std::shared_ptr<const TTileSource> source, std::shared_ptr<TTileCache> cache,
                TTileFetcherOptions options = {});

  // Who hears of tiles arriving (see TTileFetcher); none at first. Called
  // on a worker.
  void SetArrived(TTileFetcher::TArrived arrived);

  const TTileSource& Source() const { return *FSource; }
  TTileFetcher& Fetcher() { return FFetcher; }
  const TTileFetcher& Fetcher() const { return FFetcher; }
  const TTileCache& Cache() const { return *FCache; }
  // The priority at which drawing asks for the tiles it lacks: 0, the most
  // urgent, unless a motion's tiles are fetched ahead in the order its
  // frames need them (TTilePrefetch), which then come first.
  int DrawPriority() const { return FDrawPriority.load(); }
  void SetDrawPriority(int priority) { FDrawPriority.store(priority); }
  int LevelCount() const { return FSource->LevelCount(); }
  // The level as the renderers draw it: Glisko's halving of the full size.
  int64_t LevelWidth(int k) const { return FSource->LevelWidth(k); }
  int64_t LevelHeight(int k) const { return FSource->LevelHeight(k); }

  // Fills window (resized to rect's size) with level k's pixels of rect,
  // which must lie inside the level; asks for the missing tiles at priority
  // (smaller first).
  TComposeResult Compose(int k, const TLevelRect& rect, platform::TBitmap& window, int priority);
  // What Compose would lack for rect, asking for nothing.
  TComposeResult Missing(int k, const TLevelRect& rect) const;
  // Runs render, which composes, until a run asks for no tile, waiting for
  // the tiles each run asked for (at most passes runs): the finished
  // picture, for glisko-render and the tests. Blocks the calling thread.
  void Settle(const std::function<void()>& render, int passes = 16);

 private:
  const std::shared_ptr<const TTileSource> FSource;
  const std::shared_ptr<TTileCache> FCache;
  std::atomic<int> FDrawPriority{0};
  // Tiles Compose has asked the fetcher for: Settle tells by it whether a
  // run lacked anything, which the fetcher's pending count cannot, since the
  // tiles a run asked for may all have arrived before the run ends.
  std::atomic<uint64_t> FAsked{0};
  std::mutex FArrivedMutex;
  TTileFetcher::TArrived FArrived;  // under FArrivedMutex
  TTileFetcher FFetcher;            // last: its workers stop before the rest goes
};
