#include "platform/paintbox.h"

#include <algorithm>

namespace platform {

namespace {

// Clips a rectangle to a surface of width x height; taken in 64 bits so that
// bounds computed near the int limits cannot overflow before they are clipped.
TRect ClipTo(int64_t left, int64_t top, int64_t right, int64_t bottom, int width, int height) {
  TRect c;
  c.Left = static_cast<int32_t>(std::clamp<int64_t>(left, 0, width));
  c.Top = static_cast<int32_t>(std::clamp<int64_t>(top, 0, height));
  c.Right = static_cast<int32_t>(std::clamp<int64_t>(right, 0, width));
  c.Bottom = static_cast<int32_t>(std::clamp<int64_t>(bottom, 0, height));
  return c;
}

}  // namespace

void TPaintBox::SetSize(int width, int height) { FSurface.SetSize(width, height); }

void TPaintBox::BitBlt(int x, int y, int w, int h, const TBitmap* src, int sx, int sy, TRasterOp rop) {
  platform::BitBlt(FSurface, x, y, w, h, src, sx, sy, rop);
  if (src == nullptr && rop != TRasterOp::Blackness) return;  // nothing to copy, nothing drawn
  // Reporting the whole destination block is enough: the window only repaints it.
  if (w > 0 && h > 0) Changed(ClipTo(x, y, static_cast<int64_t>(x) + w, static_cast<int64_t>(y) + h, Width(), Height()));
}

void TPaintBox::StretchBlt(int dx, int dy, int dw, int dh, const TBitmap& src, int sx, int sy, int sw, int sh) {
  platform::StretchBlt(FSurface, dx, dy, dw, dh, src, sx, sy, sw, sh, FStretchMode);
  if (dw > 0 && dh > 0 && sw > 0 && sh > 0) {
    Changed(ClipTo(dx, dy, static_cast<int64_t>(dx) + dw, static_cast<int64_t>(dy) + dh, Width(), Height()));
  }
}

void TPaintBox::FrameRectNotXor(const TRect& r, uint8_t red, uint8_t green, uint8_t blue, int penWidth) {
  platform::FrameRectNotXor(FSurface, r, red, green, blue, penWidth);
  const int64_t left = std::min(r.Left, r.Right), right = std::max(r.Left, r.Right);
  const int64_t top = std::min(r.Top, r.Bottom), bottom = std::max(r.Top, r.Bottom);
  if (left == right || top == bottom) return;
  // The pen reaches width div 2 pixels beyond the outline on every side.
  const int64_t grow = std::max(penWidth, 1) / 2;
  Changed(ClipTo(left - grow, top - grow, right + grow, bottom + grow, Width(), Height()));
}

void TPaintBox::Changed(const TRect& r) {
  const TRect c = ClipTo(r.Left, r.Top, r.Right, r.Bottom, Width(), Height());
  if (c.IsEmpty() || !OnChanged) return;
  OnChanged(c);
}

}  // namespace platform
