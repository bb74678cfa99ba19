#include "calc/pyramid/pyramidlayout.h"

#include <algorithm>

#include "platform/bitmap.h"

TPyramidLayout TPyramidLayout::For(int32_t width, int32_t height) {
  TPyramidLayout layout;
  width = std::max(width, 0);
  height = std::max(height, 0);
  uint64_t at = 0;
  for (int k = 0; k < LevelCount; ++k) {
    layout.Width[k] = width;
    layout.Height[k] = height;
    layout.Offset[k] = at;
    const uint64_t bytes = static_cast<uint64_t>(platform::TBitmap::StrideFor(width)) * static_cast<uint64_t>(height);
    at += (bytes + Alignment - 1) / Alignment * Alignment;
    width /= 2;
    height /= 2;
  }
  layout.Bytes = at;
  return layout;
}
