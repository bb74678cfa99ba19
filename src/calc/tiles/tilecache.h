#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "calc/tiles/tilekey.h"
#include "platform/bitmap.h"

// Decoded tiles in memory, least recently used first out, within a bound on
// their bytes. Any thread may use it: the fetcher's workers put tiles in, the
// user-interface thread finds them while it draws. A tile handed out stays
// valid while its holder keeps it, even after the cache let go of it.
class TTileCache {
 public:
  using TTile = std::shared_ptr<const platform::TBitmap>;

  // limitBytes: the most bytes of pixels kept (rows with their padding).
  explicit TTileCache(uint64_t limitBytes);
  TTileCache(const TTileCache&) = delete;
  TTileCache& operator=(const TTileCache&) = delete;

  // The default bound: GLISKO_TILE_MEMORY_MB mebibytes when set to a whole
  // number of at least MinimumLimitMB, else 512 MiB, and never more than a
  // quarter of the machine's memory (a desktop keeps room for everything
  // else). A refused setting is named in warnings, when given.
  static uint64_t DefaultLimit(std::vector<std::string>* warnings = nullptr);
  // Below this a large screen's view does not fit: its tiles would push
  // each other out for ever and the view would never be whole.
  static constexpr uint64_t MinimumLimitMB = 64;

  // The tile, now the most recently used; null when it is not kept.
  TTile Find(const TTileKey& key);
  // The tile is kept, without making it recently used.
  bool Contains(const TTileKey& key) const;
  // Keeps tile under key (replacing one kept there), then lets the least
  // recently used go until the bound holds. A tile larger than the whole
  // bound is not kept.
  void Insert(const TTileKey& key, TTile tile);
  // Lets every tile of one source go (the map was closed).
  void ForgetSource(uint64_t source);

  uint64_t Bytes() const;
  uint64_t Limit() const { return FLimit; }
  size_t Count() const;

 private:
  struct TEntry {
    TTileKey Key;
    TTile Tile;
    uint64_t Bytes = 0;
  };
  using TList = std::list<TEntry>;
  void Drop(TList::iterator it);

  const uint64_t FLimit;                                        // bytes
  mutable std::mutex FMutex;
  TList FOrder;                                                 // most recently used first; under FMutex
  std::unordered_map<TTileKey, TList::iterator, TTileKeyHash> FIndex;  // into FOrder; under FMutex
  uint64_t FBytes = 0;                                          // of every tile in FOrder; under FMutex
};
