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
  // Takes back a request that is still waiting; one under way goes on.
  virtual void Withdraw(const TTileKey& key) = 0;
  // The priority at which the frames drawn ask for the tiles they lack.
  virtual void SetDrawPriority(int priority) = 0;
  // How many requests the server is being asked at once (more over HTTP/2).
  virtual int InFlightLimit() const = 0;
};

// The requests of a tiled pyramid.
class TPyramidTileRequests : public ITileRequests {
 public:
  explicit TPyramidTileRequests(TTiledPyramid& pyramid) : FPyramid(pyramid) {}
  bool Settled(const TTileKey& key) const override;
  bool Waiting(const TTileKey& key) const override;
  void Request(const TTileKey& key, int priority) override;
  void Cancel(const TTileKey& key) override;
  void Withdraw(const TTileKey& key) override;
  void SetDrawPriority(int priority) override;
  int InFlightLimit() const override;

 private:
  TTiledPyramid& FPyramid;  // not owned; outlives this
};

// Asks for the tiles of a motion ahead of its frames: it walks a plan
// (PlanFlightTiles, PlanAroundView) in order, keeping at most its budget of
// own requests waiting at once (BudgetPerRequest for every request the
// server is asked at once, so a server that answers many at once over
// HTTP/2 is kept busy, and never fewer than the budget it was made with)
// and looking no further than HorizonMs ahead
// of the clock, so that a retargeted flight has little to take back, the
// tiles fetched ahead are still in memory when their frames come, and the
// frame on screen, which asks at priority 0, always goes first. A new plan
// takes back what the old one asked for and the new one does not hold; the
// flight's clock moving on takes back every request for a tile that only
// past frames drew, whoever asked (a past frame asked for its own); landing
// keeps only the landing view's tiles. Taking back leaves a request already
// under way to finish; Stop cancels those too.
//
// While it follows a plan the frames drawn ask for what they lack after the
// plan's tiles (DrawPriority): each frame's own requests would come too late
// for it and take the place of the tiles the next frames need. At rest
// (Land, Stop) drawing asks first again.
//
// A tile whose last frame comes sooner than a request takes to be answered
// (learnt from its own requests as they arrive) is not asked for: when the
// server cannot keep up with the flight, its answers go to tiles that will
// still be drawn.
//
// User-interface thread only; it learns of tiles arriving by asking
// requests again whenever it is told the time or a tile arrived.
class TTilePrefetch {
 public:
  static constexpr int Priority = 1;       // after the frame at rest (0)
  static constexpr int MovingDrawPriority = 2;  // the frames' own requests while a plan is followed
  static constexpr int DefaultBudget = 24;          // requests of its own waiting at once, at least
  static constexpr int BudgetPerRequest = 3;        // of its own waiting for each request the server is asked at once
  static constexpr int32_t DefaultHorizonMs = 3000;  // how far ahead of the clock it asks, ms

  // Leaves its requests as they are when it goes: the requests may be gone
  // first (a new map); Stop cancels them.
  explicit TTilePrefetch(ITileRequests& requests, int budget = DefaultBudget, int32_t horizonMs = DefaultHorizonMs);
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
  void Sweep(int32_t before);   // cancels anyone's requests for plan tiles wanted only before that time
  void TopUp();
  void Clear();  // drops the plan

  ITileRequests& FRequests;  // not owned; outlives this
  const size_t FBudget;  // the least budget, whatever the server
  const int32_t FHorizonMs;
  std::vector<TPlannedTile> FPlan;  // in the order wanted
  size_t FNext = 0;                 // first tile of FPlan not yet considered
  std::vector<size_t> FByLast;      // places in FPlan by LastMs, earliest first
  size_t FSwept = 0;                // FByLast's entries before this one are swept
  int32_t FNow = 0;                 // ms from the plan's start
  int32_t FAnswerMs = 0;            // how long its requests took to settle of late, ms (a running mean)
  struct TAsked {
    int32_t LastMs;   // the tile's
    int32_t AskedMs;  // when it was asked for, ms from the plan's start
  };
  std::unordered_map<TTileKey, TAsked, TTileKeyHash> FAsked;  // own requests waiting
};
