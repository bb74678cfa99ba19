#pragma once
// Pixels of 24-bit bitmaps by colour, for tests of the pyramid and the
// renderers on small images whose every pixel is known.
#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/bitmap.h"
#include "platform/paintbox.h"
#include "platform/rect.h"
#include "testhelpers.h"

namespace bgrpixels {

using platform::TBitmap;

struct TBgr {
  uint8_t B, G, R;
  friend bool operator==(const TBgr&, const TBgr&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const TBgr& p) {
  return os << "(" << int{p.B} << "," << int{p.G} << "," << int{p.R} << ")";
}

inline TBgr At(const TBitmap& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

inline void Put(TBitmap& b, int x, int y, TBgr c) {
  uint8_t* p = b.ScanLine(y) + 3 * x;
  p[0] = c.B;
  p[1] = c.G;
  p[2] = c.R;
}

inline TBitmap Flat(int w, int h, TBgr c) {
  TBitmap b(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) Put(b, x, y, c);
  }
  return b;
}

inline bool AllBlack(const TBitmap& b) {
  for (uint8_t v : testhelpers::Pixels(b)) {
    if (v != 0) return false;
  }
  return true;
}

constexpr TBgr Black{0, 0, 0};
constexpr TBgr White{255, 255, 255};

// A paint box that records every rectangle it reports changed.
struct TRecordingBox {
  TRecordingBox(int w, int h) : Box(w, h) {
    Box.OnChanged = [this](const platform::TRect& r) { Changed.push_back(r); };
  }
  platform::TPaintBox Box;
  std::vector<platform::TRect> Changed;
};

}  // namespace bgrpixels
