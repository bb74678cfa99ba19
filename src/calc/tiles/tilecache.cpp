/*
 * Keeps decoded tiles in a list ordered by use, with a hash index from key to list position and a
 * running byte total. Find moves a hit to the front; Insert adds at the front and drops from the
 * back while the total exceeds the limit. List, index and total change together under one mutex.
 */
#include "calc/tiles/tilecache.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/megabytes.h"

namespace {

uint64_t TileBytes(const platform::TBitmap& tile) {
  return static_cast<uint64_t>(tile.Stride()) * static_cast<uint64_t>(std::max(tile.Height(), 0));
}

}  // namespace

TTileCache::TTileCache(uint64_t limitBytes) : FLimit(limitBytes) {}

uint64_t TTileCache::DefaultLimit(std::vector<std::string>* warnings) {
  const platform::TMegabytes set = platform::MegabytesFromEnvironment("GLISKO_TILE_MEMORY_MB", MinimumLimitMB);
  if (warnings && !set.Warning.empty()) warnings->push_back(set.Warning);
  if (set.Bytes) return *set.Bytes;
  uint64_t limit = uint64_t{512} << 20;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    limit = std::min(limit, static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4);
  }
  return limit;
}

TTileCache::TTile TTileCache::Find(const TTileKey& key) {
  std::lock_guard<std::mutex> lock(FMutex);
  const auto found = FIndex.find(key);
  if (found == FIndex.end()) return nullptr;
  // Splicing relinks the node without copying it, so the iterator stored in FIndex stays valid.
  FOrder.splice(FOrder.begin(), FOrder, found->second);
  return found->second->Tile;
}

bool TTileCache::Contains(const TTileKey& key) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FIndex.count(key) != 0;
}

void TTileCache::Insert(const TTileKey& key, TTile tile) {
  if (!tile) return;
  const uint64_t bytes = TileBytes(*tile);
  std::lock_guard<std::mutex> lock(FMutex);
  // The old tile goes before the size test, so an oversized replacement leaves the key with no
  // tile.
  if (const auto found = FIndex.find(key); found != FIndex.end()) Drop(found->second);
  if (bytes > FLimit) return;
  FOrder.push_front(TEntry{key, std::move(tile), bytes});
  FIndex[key] = FOrder.begin();
  // The new tile fits the limit by itself, so the loop ends before reaching it at the front.
  FBytes += bytes;
  while (FBytes > FLimit) Drop(std::prev(FOrder.end()));
}

void TTileCache::ForgetSource(uint64_t source) {
  std::lock_guard<std::mutex> lock(FMutex);
  for (auto it = FOrder.begin(); it != FOrder.end();) {
    const auto next = std::next(it);
    if (it->Key.Source == source) Drop(it);
    it = next;
  }
}

void TTileCache::Drop(TList::iterator it) {
  // Called with FMutex held; the entry is erased last because its size and key are read first.
  FBytes -= it->Bytes;
  FIndex.erase(it->Key);
  FOrder.erase(it);
}

uint64_t TTileCache::Bytes() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FBytes;
}

size_t TTileCache::Count() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FOrder.size();
}
