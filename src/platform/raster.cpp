#include "platform/raster.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/stretch.h"

namespace platform {

namespace {

// Narrows a clipped 64-bit bound back to int; callers have clipped it to a
// surface first, so it always fits.
int Narrow(int64_t v) { return static_cast<int>(v); }

void CombineRow(uint8_t* d, const uint8_t* s, size_t bytes, TRasterOp rop) {
  switch (rop) {
    case TRasterOp::SrcCopy: std::memmove(d, s, bytes); break;
    case TRasterOp::Blackness: std::memset(d, 0, bytes); break;
    case TRasterOp::SrcAnd:
      for (size_t i = 0; i < bytes; ++i) d[i] &= s[i];
      break;
    case TRasterOp::SrcInvert:
      for (size_t i = 0; i < bytes; ++i) d[i] ^= s[i];
      break;
  }
}

}  // namespace

void BitBlt(TBitmap& dst, int x, int y, int w, int h, const TBitmap* src, int sx, int sy, TRasterOp rop) {
  if (w <= 0 || h <= 0 || dst.Empty()) return;
  const bool readsSource = rop != TRasterOp::Blackness;
  if (readsSource && (src == nullptr || src->Empty())) return;
  // 64 bits so that a block far off either surface cannot overflow the sums.
  int64_t x0 = x, y0 = y, sx0 = sx, sy0 = sy, x1 = static_cast<int64_t>(x) + w, y1 = static_cast<int64_t>(y) + h;
  auto clip = [](int64_t& lo, int64_t& hi, int64_t& other, int64_t size) {
    if (lo < 0) {
      other -= lo;
      lo = 0;
    }
    hi = std::min(hi, size);
  };
  clip(x0, x1, sx0, dst.Width());
  clip(y0, y1, sy0, dst.Height());
  if (readsSource) {
    // The same on the source side, moving the destination with it.
    if (sx0 < 0) {
      x0 -= sx0;
      sx0 = 0;
    }
    if (sy0 < 0) {
      y0 -= sy0;
      sy0 = 0;
    }
    x1 = std::min(x1, x0 + (src->Width() - sx0));
    y1 = std::min(y1, y0 + (src->Height() - sy0));
  }
  if (x1 <= x0 || y1 <= y0) return;
  const size_t bytes = static_cast<size_t>(x1 - x0) * 3;
  const int rows = Narrow(y1 - y0);

  if (!readsSource) {
    for (int r = 0; r < rows; ++r) std::memset(dst.ScanLine(Narrow(y0) + r) + x0 * 3, 0, bytes);
    return;
  }
  // A block moved within one bitmap must read each source row before it is
  // overwritten: walk the rows from the far end when moving down.
  const bool sameRows = src == &dst;
  const bool downwards = sameRows && y0 > sy0;
  for (int i = 0; i < rows; ++i) {
    const int r = downwards ? rows - 1 - i : i;
    uint8_t* d = dst.ScanLine(Narrow(y0) + r) + x0 * 3;
    const uint8_t* s = src->ScanLine(Narrow(sy0) + r) + sx0 * 3;
    if (sameRows && y0 + r == sy0 + r && rop != TRasterOp::SrcCopy && d != s) {
      // Overlapping parts of one row: the byte operators must see the old bytes.
      thread_local std::vector<uint8_t> row;
      if (row.size() < bytes) row.resize(bytes);
      std::memcpy(row.data(), s, bytes);
      CombineRow(d, row.data(), bytes, rop);
    } else {
      CombineRow(d, s, bytes, rop);
    }
  }
}

void StretchBlt(TBitmap& dst, int dx, int dy, int dw, int dh, const TBitmap& src, int sx, int sy, int sw, int sh,
                TStretchMode mode) {
  StretchBltWith(dst, dx, dy, dw, dh, src, sx, sy, sw, sh, mode, BestStretchKernel(), 2);
}

// Rectangle(L, T, R, B) outlines the pixels L..R-1 by T..B-1, so the pen's
// centre line runs along columns L and R-1 and rows T and B-1. A pen of width
// w reaches w div 2 pixels outwards and (w-1) div 2 inwards from it (for width
// 5: two each way). The covered set is the outer box minus the inner hole,
// walked row by row as at most two spans, so no pixel is inverted twice where
// the edges meet.
void FrameRectNotXor(TBitmap& dst, const TRect& r, uint8_t red, uint8_t green, uint8_t blue, int penWidth) {
  int64_t left = std::min(r.Left, r.Right), right = std::max(r.Left, r.Right);
  int64_t top = std::min(r.Top, r.Bottom), bottom = std::max(r.Top, r.Bottom);
  if (left == right || top == bottom || dst.Empty()) return;
  const int64_t width = std::max(penWidth, 1);
  const int64_t out = width / 2, in = (width - 1) / 2;
  // Inclusive bounds of the covered box and of the uncovered hole.
  const int64_t ox0 = left - out, ox1 = right - 1 + out, oy0 = top - out, oy1 = bottom - 1 + out;
  const int64_t hx0 = left + in + 1, hx1 = right - 1 - in - 1, hy0 = top + in + 1, hy1 = bottom - 1 - in - 1;
  const bool hole = hx0 <= hx1 && hy0 <= hy1;
  const uint8_t pen[3] = {blue, green, red};
  auto invert = [&](uint8_t* row, int64_t a, int64_t b) {  // inclusive columns, clipped here
    a = std::max<int64_t>(a, 0);
    b = std::min<int64_t>(b, dst.Width() - 1);
    for (int64_t c = a; c <= b; ++c) {
      for (int k = 0; k < 3; ++k) row[c * 3 + k] = static_cast<uint8_t>(~(pen[k] ^ row[c * 3 + k]));
    }
  };
  const int64_t first = std::max<int64_t>(oy0, 0), last = std::min<int64_t>(oy1, dst.Height() - 1);
  for (int64_t y = first; y <= last; ++y) {
    uint8_t* row = dst.ScanLine(Narrow(y));
    if (hole && y >= hy0 && y <= hy1) {
      invert(row, ox0, hx0 - 1);
      invert(row, hx1 + 1, ox1);
    } else {
      invert(row, ox0, ox1);
    }
  }
}

}  // namespace platform
