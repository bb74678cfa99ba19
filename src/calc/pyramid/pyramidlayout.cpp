/*
 * Works out the size and byte offset of each pyramid level, then wraps a block of memory as
 * bitmaps at those offsets.
 */
#include "calc/pyramid/pyramidlayout.h"

#include <algorithm>

TPyramidLayout TPyramidLayout::For(int32_t width, int32_t height, uint64_t alignment) {
  TPyramidLayout layout;
  width = std::max(width, 0);
  height = std::max(height, 0);
  uint64_t at = 0;
  for (int k = 0; k < LevelCount; ++k) {
    layout.Width[k] = width;
    layout.Height[k] = height;
    layout.Offset[k] = at;
    const uint64_t bytes = static_cast<uint64_t>(platform::TBitmap::StrideFor(width)) * static_cast<uint64_t>(height);
    // Rounds the level's bytes up to a multiple of alignment, which must not be 0: with 4096, 5000
    // bytes take 8192, and an empty level takes none.
    at += (bytes + alignment - 1) / alignment * alignment;
    width /= 2;
    height /= 2;
  }
  layout.Bytes = at;
  return layout;
}

TPyramidLayout::TLevels TPyramidLayout::Place(uint8_t* bits, const std::shared_ptr<void>& owner) const {
  TLevels levels;
  for (int k = 0; k < LevelCount; ++k) {
    levels[k] = platform::TBitmap(Width[k], Height[k], bits ? bits + Offset[k] : nullptr, owner);
  }
  return levels;
}
