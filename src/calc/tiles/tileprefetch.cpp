/*
 * Turns a time-ordered plan of tiles into requests with limited look-ahead. Two cursors run over
 * one plan: one in the order tiles are first needed, to ask, the other in the order they are last
 * needed, to take back. Follow resets both, Advance moves the clock, and every change ends in
 * TopUp, which first drops finished requests from the own-request table and then refills it. The
 * adapter at the top passes each question to the pyramid's cache or fetcher.
 */
#include "calc/tiles/tileprefetch.h"

#include <algorithm>
#include <unordered_set>

#include "calc/tiles/tiledpyramid.h"

bool TPyramidTileRequests::Settled(const TTileKey& key) const {
  return FPyramid.Cache().Contains(key) || FPyramid.Fetcher().Failed(key);
}
bool TPyramidTileRequests::Waiting(const TTileKey& key) const { return FPyramid.Fetcher().Waiting(key); }
void TPyramidTileRequests::Request(const TTileKey& key, int priority) { FPyramid.Fetcher().Request(key, priority); }
void TPyramidTileRequests::Cancel(const TTileKey& key) { FPyramid.Fetcher().Cancel(key); }
void TPyramidTileRequests::Withdraw(const TTileKey& key) { FPyramid.Fetcher().Withdraw(key); }
void TPyramidTileRequests::SetDrawPriority(int priority) { FPyramid.SetDrawPriority(priority); }
int TPyramidTileRequests::InFlightLimit() const { return FPyramid.Fetcher().InFlightLimit(); }

// A budget of at least one lets asking proceed even when the in-flight limit is zero.
TTilePrefetch::TTilePrefetch(ITileRequests& requests, int budget, int32_t horizonMs)
    : FRequests(requests), FBudget(static_cast<size_t>(std::max(budget, 1))), FHorizonMs(std::max(horizonMs, 0)) {}

void TTilePrefetch::Follow(std::vector<TPlannedTile> plan) {
  std::unordered_map<TTileKey, int32_t, TTileKeyHash> wanted;
  wanted.reserve(plan.size());
  for (const TPlannedTile& tile : plan) wanted.emplace(tile.Key, tile.LastMs);
  for (auto it = FAsked.begin(); it != FAsked.end();) {
    const auto still = wanted.find(it->first);
    if (still == wanted.end()) {
      FRequests.Withdraw(it->first);
      it = FAsked.erase(it);
    } else {
      // Its wait so far, on the new plan's clock.
      it->second = {still->second, it->second.AskedMs - FNow};
      // Asked at 400 with the old clock at 1000 gives -600, so an answer at 100 on the new clock
      // counts as a 700 ms wait. FNow must therefore be reset only after this loop.
      ++it;
    }
  }
  FPlan = std::move(plan);
  FNext = 0;
  FNow = 0;
  FByLast.resize(FPlan.size());
  for (size_t i = 0; i < FByLast.size(); ++i) FByLast[i] = i;
  // Sorts places, not tiles, because TopUp needs FPlan kept in its own order.
  std::stable_sort(FByLast.begin(), FByLast.end(),
                   [this](size_t a, size_t b) { return FPlan[a].LastMs < FPlan[b].LastMs; });
  FSwept = 0;
  FRequests.SetDrawPriority(FPlan.empty() ? 0 : MovingDrawPriority);
  TopUp();
}

void TTilePrefetch::Advance(int32_t elapsedMs) {
  // The clock never runs backwards within a plan, which the one-way cursors rely on.
  FNow = std::max(FNow, elapsedMs);
  Forget(FNow);
  Sweep(FNow);
  TopUp();
}

void TTilePrefetch::TileSettled() { TopUp(); }

void TTilePrefetch::Land() {
  // Requests kept here stay in FAsked after the plan is cleared; later TopUp calls drop them as
  // they settle.
  Forget(TPlannedTile::Always);
  Sweep(TPlannedTile::Always);
  Clear();
}

void TTilePrefetch::Stop() {
  for (const auto& [key, asked] : FAsked) FRequests.Cancel(key);
  FAsked.clear();
  Clear();
}

void TTilePrefetch::Clear() {
  FRequests.SetDrawPriority(0);
  FPlan.clear();
  FByLast.clear();
  FNext = 0;
  FSwept = 0;
}

void TTilePrefetch::Sweep(int32_t before) {
  // The sort lets this stop at the first tile still needed, so each entry is swept once per plan.
  for (; FSwept < FByLast.size() && FPlan[FByLast[FSwept]].LastMs < before; ++FSwept) {
    const TTileKey& key = FPlan[FByLast[FSwept]].Key;
    if (FRequests.Waiting(key)) FRequests.Withdraw(key);
  }
}

void TTilePrefetch::Forget(int32_t before) {
  for (auto it = FAsked.begin(); it != FAsked.end();) {
    if (it->second.LastMs < before) {
      FRequests.Withdraw(it->first);
      it = FAsked.erase(it);
    } else {
      ++it;
    }
  }
}

void TTilePrefetch::TopUp() {
  // Requests that arrived, failed or were cancelled by someone else (a new
  // open) no longer count against the budget.
  for (auto it = FAsked.begin(); it != FAsked.end();) {
    if (FRequests.Waiting(it->first)) {
      ++it;
      continue;
    }
    // Only settled requests teach the mean; cancelled ones do not. From 0, two waits of 800 give
    // 100, then 187.
    if (FRequests.Settled(it->first)) FAnswerMs = (7 * FAnswerMs + std::max(0, FNow - it->second.AskedMs)) / 8;
    it = FAsked.erase(it);
  }
  // With 24 as the minimum, an in-flight limit of 16 gives 48, while a limit of 4 leaves 24.
  const size_t budget =
      std::max(FBudget, static_cast<size_t>(BudgetPerRequest) * static_cast<size_t>(std::max(FRequests.InFlightLimit(), 0)));
  while (FAsked.size() < budget && FNext < FPlan.size() &&
         static_cast<int64_t>(FPlan[FNext].FirstMs) <= static_cast<int64_t>(FNow) + FHorizonMs) {
    // The cursor moves before the checks, so a skipped tile is not considered again under this
    // plan.
    const TPlannedTile& tile = FPlan[FNext++];
    // Past frames' tiles, tiles already here and tiles someone else asked
    // for (the frame on screen) cost nothing of the budget.
    // Nor do tiles whose last frame would be gone before the answer came.
    if (static_cast<int64_t>(tile.LastMs) < static_cast<int64_t>(FNow) + FAnswerMs || FAsked.count(tile.Key) ||
        FRequests.Settled(tile.Key) || FRequests.Waiting(tile.Key)) {
      continue;
    }
    FRequests.Request(tile.Key, Priority);
    FAsked.emplace(tile.Key, TAsked{tile.LastMs, FNow});
  }
}
