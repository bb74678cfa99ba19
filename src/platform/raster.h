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
// rectangle (dx, dy, dw, dh) of dst. Destination pixel i of a row shows the
// source interval [sx + i*sw/dw, sx + (i+1)*sw/dw) (likewise down the rows).
// Halftone averages the source over that interval, weighted by area in steps
// of 1/1024 across and 1/16384 down, rounded to nearest (halves up), so
// 2:1 and 4:1 reductions average exactly; when enlarging it picks the one pixel the interval
// falls in or blends the two it straddles. Black-on-white gives each source
// pixel to the destination pixel whose interval holds the pixel's left edge
// and ANDs them; when enlarging it repeats the pixel the interval starts in.
// The source rectangle may reach past the edges of src: a destination pixel
// is written only when its interval overlaps src, using the part inside.
// Destination pixels outside dst are never written. Sizes of zero or less
// draw nothing (no mirroring). Integer arithmetic throughout: the same call
// gives the same bytes on every machine, whichever kernel and threads run it
// (the exactness rules are in platform/fpu.h).
void StretchBlt(TBitmap& dst, int dx, int dy, int dw, int dh, const TBitmap& src, int sx, int sy, int sw,
                int sh, TStretchMode mode);

// Draws the outline of r with a pen of the given colour and width in the
// NOT-XOR mode and no fill: each covered pixel becomes NOT(pen XOR pixel),
// exactly once, so drawing the same rectangle twice restores every pixel. The
// pen is centred on the outline of the pixels r covers (columns Left and
// Right-1, rows Top and Bottom-1) and reaches penWidth div 2 pixels outwards
// and (penWidth-1) div 2 inwards; a width below 1 counts as 1. Corners given
// the other way round are swapped. A rectangle of zero width or height
// changes nothing.
void FrameRectNotXor(TBitmap& dst, const TRect& r, uint8_t red, uint8_t green, uint8_t blue, int penWidth);

}  // namespace platform
