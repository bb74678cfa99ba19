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

TTilePrefetch::TTilePrefetch(ITileRequests& requests, int budget)
    : FRequests(requests), FBudget(static_cast<size_t>(std::max(budget, 1))) {}

void TTilePrefetch::Follow(std::vector<TPlannedTile> plan) {
  std::unordered_map<TTileKey, int32_t, TTileKeyHash> wanted;
  wanted.reserve(plan.size());
  for (const TPlannedTile& tile : plan) wanted.emplace(tile.Key, tile.LastMs);
  for (auto it = FAsked.begin(); it != FAsked.end();) {
    const auto still = wanted.find(it->first);
    if (still == wanted.end()) {
      FRequests.Cancel(it->first);
      it = FAsked.erase(it);
    } else {
      it->second = still->second;
      ++it;
    }
  }
  FPlan = std::move(plan);
  FNext = 0;
  FNow = 0;
  TopUp();
}

void TTilePrefetch::Advance(int32_t elapsedMs) {
  FNow = std::max(FNow, elapsedMs);
  Forget(FNow);
  TopUp();
}

void TTilePrefetch::TileSettled() { TopUp(); }

void TTilePrefetch::Land() {
  Forget(TPlannedTile::Always);
  FPlan.clear();
  FNext = 0;
}

void TTilePrefetch::Stop() {
  for (const auto& [key, lastMs] : FAsked) FRequests.Cancel(key);
  FAsked.clear();
  FPlan.clear();
  FNext = 0;
}

void TTilePrefetch::Forget(int32_t before) {
  for (auto it = FAsked.begin(); it != FAsked.end();) {
    if (it->second < before) {
      FRequests.Cancel(it->first);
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
    it = FRequests.Waiting(it->first) ? std::next(it) : FAsked.erase(it);
  }
  while (FAsked.size() < FBudget && FNext < FPlan.size()) {
    const TPlannedTile& tile = FPlan[FNext++];
    // Past frames' tiles, tiles already here and tiles someone else asked
    // for (the frame on screen) cost nothing of the budget.
    if (tile.LastMs < FNow || FAsked.count(tile.Key) || FRequests.Settled(tile.Key) || FRequests.Waiting(tile.Key)) {
      continue;
    }
    FRequests.Request(tile.Key, Priority);
    FAsked.emplace(tile.Key, tile.LastMs);
  }
}
