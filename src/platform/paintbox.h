#pragma once
#include <functional>

#include "platform/bitmap.h"
#include "platform/raster.h"
#include "platform/rect.h"

namespace platform {

// A drawing surface of Width x Height pixels with a canvas: what the window's
// paint boxes are to the renderers. It keeps its pixels in a 24-bit bitmap;
// the window shows that bitmap on screen, while tests and the headless
// renderer read it back. Every drawing operation reports the rectangle it
// changed through OnChanged, so the window repaints only that part.
class TPaintBox {
 public:
  TPaintBox() = default;
  TPaintBox(int width, int height) { SetSize(width, height); }

  int Width() const { return FSurface.Width(); }
  int Height() const { return FSurface.Height(); }

  // Resizes the surface; its pixels become white.
  void SetSize(int width, int height);

  // The pixels as they are now. Writing to them directly must be followed by
  // Changed().
  TBitmap& Surface() { return FSurface; }
  const TBitmap& Surface() const { return FSurface; }

  // Canvas operations, coordinates in box pixels.
  void BitBlt(int x, int y, int w, int h, const TBitmap* src, int sx, int sy, TRasterOp rop);
  void SetStretchBltMode(TStretchMode mode) { FStretchMode = mode; }
  TStretchMode StretchBltMode() const { return FStretchMode; }
  void StretchBlt(int dx, int dy, int dw, int dh, const TBitmap& src, int sx, int sy, int sw, int sh);
  void FrameRectNotXor(const TRect& r, uint8_t red, uint8_t green, uint8_t blue, int penWidth);

  // Reports that the pixels of r changed.
  void Changed(const TRect& r);

  // Called with each changed rectangle (clipped to the box); may be empty.
  std::function<void(const TRect&)> OnChanged;

 private:
  TBitmap FSurface;                                  // box pixels, owned
  TStretchMode FStretchMode = TStretchMode::BlackOnWhite;
};

}  // namespace platform
