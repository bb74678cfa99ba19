#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "platform/bitmap.h"

// The one home of a pyramid's geometry: how many levels it has, how large
// each is, and where the levels lie in one block of bytes (a kept file's
// pixel data, a mapping made for a decode): each level's rows end to end at
// the level's bitmap stride, each level starting on a multiple of an
// alignment.
struct TPyramidLayout {
  // Levels of every pyramid, level 0 the image itself.
  static constexpr int LevelCount = 8;
  // A kept file's levels each start on a page of their own.
  static constexpr uint64_t Alignment = 4096;

  using TLevels = std::array<platform::TBitmap, LevelCount>;

  std::array<int32_t, LevelCount> Width{};    // level-k pixels
  std::array<int32_t, LevelCount> Height{};   // level-k pixels
  std::array<uint64_t, LevelCount> Offset{};  // bytes from the block's start to the level's row 0
  uint64_t Bytes = 0;                         // the whole block

  // Level k of an image of width x height: (width div 2^k) x (height div 2^k),
  // negative sizes counting as 0; levels placed at multiples of alignment
  // bytes (1: end to end, the bytes a pyramid's pixels take).
  static TPyramidLayout For(int32_t width, int32_t height, uint64_t alignment = Alignment);

  // The levels over bits (Bytes of them, or null for none), kept alive by
  // owner; pixels are as the memory holds them.
  TLevels Place(uint8_t* bits, const std::shared_ptr<void>& owner) const;

  friend bool operator==(const TPyramidLayout&, const TPyramidLayout&) = default;
};
