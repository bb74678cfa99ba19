#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

// One tile of one opened tiled map: what the tile cache, the fetcher and
// whoever asks for tiles ahead of a flight name a tile by.
struct TTileKey {
  uint64_t Source = 0;  // the opened source (TTileSource::Id); never reused in a run
  int32_t Level = 0;    // 0 full size; level k is half of level k - 1
  int32_t Column = 0;   // tile column in level k, from the left
  int32_t Row = 0;      // tile row in level k, from the top
  friend bool operator==(const TTileKey&, const TTileKey&) = default;
};

struct TTileKeyHash {
  size_t operator()(const TTileKey& k) const noexcept {
    uint64_t h = k.Source * 0x9E3779B97F4A7C15ULL;
    h ^= (static_cast<uint64_t>(static_cast<uint32_t>(k.Level)) << 48) ^
         (static_cast<uint64_t>(static_cast<uint32_t>(k.Column)) << 24) ^ static_cast<uint32_t>(k.Row);
    h *= 0xBF58476D1CE4E5B9ULL;
    return static_cast<size_t>(h ^ (h >> 31));
  }
};
