#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "calc/tiles/prefetchplan.h"
#include "calc/tiles/tilekey.h"

class TTiledPyramid;

// Where the tiles asked for ahead come from: a tiled pyramid's cache and
// fetcher in the program, a recording stand-in in the tests.
class ITileRequests {
 public:
  virtual ~ITileRequests() = default;
  // In memory already, or failed for good: nothing to ask for.
  virtual bool Settled(const TTileKey& key) const = 0;
  // Asked for (by anyone) and neither arrived nor failed yet.
  virtual bool Waiting(const TTileKey& key) const = 0;
  virtual void Request(const TTileKey& key, int priority) = 0;
  virtual void Cancel(const TTileKey& key) = 0;
};

// The requests of a tiled pyramid.
class TPyramidTileRequests : public ITileRequests {
 public:
  explicit TPyramidTileRequests(TTiledPyramid& pyramid) : FPyramid(pyramid) {}
  bool Settled(const TTileKey& key) const override;
  bool Waiting(const TTileKey& key) const override;
  void Request(const TTileKey& key, int priority) override;
  void Cancel(const TTileKey& key) override;

 private:
  TTiledPyramid& FPyramid;  // not owned; outlives this
};

// Asks for the tiles of a motion ahead of its frames: it walks a plan
// (PlanFlightTiles, PlanAroundView) in order, keeping at most Budget of its
// own requests waiting at once, so that a retargeted flight has little to
// take back and the frame on screen, which asks at priority 0, always goes
// first. A new plan cancels what the old one asked for and the new one does
// not hold; the flight's clock moving on cancels what only past frames
// drew; landing keeps only the landing view's tiles.
//
// User-interface thread only; it learns of tiles arriving by asking
// requests again whenever it is told the time or a tile arrived.
class TTilePrefetch {
 public:
  static constexpr int Priority = 1;       // after the frame on screen (0)
  static constexpr int DefaultBudget = 24;  // requests of its own waiting at once

  // Leaves its requests as they are when it goes: the requests may be gone
  // first (a new map); Stop cancels them.
  explicit TTilePrefetch(ITileRequests& requests, int budget = DefaultBudget);
  TTilePrefetch(const TTilePrefetch&) = delete;
  TTilePrefetch& operator=(const TTilePrefetch&) = delete;

  // Follows plan from its time 0 on, replacing the plan followed so far.
  void Follow(std::vector<TPlannedTile> plan);
  // The motion is at elapsedMs of its plan: tiles wanted only before then
  // are no longer asked for (and cancelled if waiting); asks for more.
  void Advance(int32_t elapsedMs);
  // A tile arrived or failed: asks for more.
  void TileSettled();
  // The motion came to rest: only the tiles wanted to the end (the landing
  // view's) stay asked for, and nothing more is asked.
  void Land();
  // Cancels every request of its own still waiting and asks for nothing
  // more until the next Follow (Escape).
  void Stop();

  // Its own requests still waiting.
  size_t Waiting() const { return FAsked.size(); }
  // Tiles of the plan not asked for yet (and not skipped).
  size_t Ahead() const { return FPlan.size() - FNext; }

 private:
  void Forget(int32_t before);  // cancels own requests wanted only before that time
  void TopUp();

  ITileRequests& FRequests;  // not owned; outlives this
  const size_t FBudget;
  std::vector<TPlannedTile> FPlan;  // in the order wanted
  size_t FNext = 0;                 // first tile of FPlan not yet considered
  int32_t FNow = 0;                 // ms from the plan's start
  std::unordered_map<TTileKey, int32_t, TTileKeyHash> FAsked;  // own requests waiting, with the tile's LastMs
};
