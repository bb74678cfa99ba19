#pragma once
#include <cstdint>

#include "platform/bitmap.h"
#include "platform/rect.h"

namespace platform {

// Raster operations of a block transfer.
enum class TRasterOp {
  SrcCopy,    // destination := source
  Blackness,  // destination := black; the source is not read
  SrcAnd,     // destination := destination AND source, byte by byte
  SrcInvert,  // destination := destination XOR source, byte by byte
};

// How a stretch combines source pixels.
enum class TStretchMode {
  Halftone,      // each destination pixel the area-weighted average of the source it covers
  BlackOnWhite,  // no averaging: enlarged pixels repeat; dropped ones are ANDed into the kept ones
};

// Copies a w x h block from (sx, sy) of src to (x, y) of dst, combining by
// `rop`. Clipped to both surfaces: only pixels whose source and destination
// both exist are touched. src may be nullptr for Blackness.
void BitBlt(TBitmap& dst, int x, int y, int w, int h, const TBitmap* src, int sx, int sy, TRasterOp rop);

// Stretches the source rectangle (sx, sy, sw, sh) of src onto the destination
// rectangle (dx, dy, dw, dh) of dst. The source rectangle may reach past the
// edges of src: destination pixels whose source lies outside src are left
// untouched. Destination pixels outside dst are never written.
void StretchBlt(TBitmap& dst, int dx, int dy, int dw, int dh, const TBitmap& src, int sx, int sy, int sw,
                int sh, TStretchMode mode);

// Draws the outline of r with a pen of the given colour and width in the
// NOT-XOR mode and no fill: each covered pixel becomes NOT(pen XOR pixel),
// exactly once, so drawing the same rectangle twice restores every pixel. The
// pen is centred on the rectangle's edges. A rectangle of zero width or
// height changes nothing.
void FrameRectNotXor(TBitmap& dst, const TRect& r, uint8_t red, uint8_t green, uint8_t blue, int penWidth);

}  // namespace platform
