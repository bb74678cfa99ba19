#pragma once
#include <array>
#include <cstdint>

// Where the eight levels of an image's pyramid lie in one block of bytes (a
// kept file's pixel data, or a mapping made for a decode): each level's rows
// end to end at the level's bitmap stride, each level starting on a 4 KiB
// boundary so that it starts on a page of its own.
struct TPyramidLayout {
  static constexpr int LevelCount = 8;
  static constexpr uint64_t Alignment = 4096;

  std::array<int32_t, LevelCount> Width{};    // level-k pixels
  std::array<int32_t, LevelCount> Height{};   // level-k pixels
  std::array<uint64_t, LevelCount> Offset{};  // bytes from the block's start to the level's row 0
  uint64_t Bytes = 0;                         // the whole block

  // Level k of an image of width x height: (width div 2^k) x (height div 2^k).
  static TPyramidLayout For(int32_t width, int32_t height);

  friend bool operator==(const TPyramidLayout&, const TPyramidLayout&) = default;
};
