#include "calc/draw/fisheye.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/raster.h"

TFishEye::TFishEye(int size, const TMipMapMap& map, const TViewPoint& view, int width, int height,
                   const platform::TBitmap* picture) {
  FSize = size;
  BuildOffsets(size);
  FFrame.SetSize(width, height);
  FBackground.SetSize(width, height);
  // Without a map the snapshot keeps the white of a new bitmap.
  if (!map.IsEmpty() && !FBackground.Empty()) map.RenderViewToBitmap(FBackground, view);
  FLastX = -1;
  FLastY = -1;
  if (picture != nullptr) {
    FOverlay = *picture;
    FHasOverlay = true;
  }
}

TFishEye::~TFishEye() = default;

void TFishEye::BuildOffsets(int size) {
  if (size < 0) size = 0;
  const int r = size / 2;
  FOffsets.assign(static_cast<size_t>(size) * size, TOffset{});
  for (int a = 0; a < size; ++a) {
    for (int b = 0; b < size; ++b) {
      const int dx = a - r;
      const int dy = b - r;
      const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
      TOffset& entry = FOffsets[static_cast<size_t>(a) * size + b];
      if (d <= r) {
        // The product comes before the division: the order fixes the last bit
        // of each entry, on which the bilinear weights and so the rounded
        // pixels depend.
        entry.dx = dx * d / r;
        entry.dy = dy * d / r;
      } else {
        entry.dx = dx;
        entry.dy = dy;
      }
    }
  }
}

void TFishEye::Draw(platform::TPaintBox& box, platform::TPoint p) {
  const int w = FFrame.Width();
  const int h = FFrame.Height();
  if (w <= 0 || h <= 0 || FSize <= 0) return;
  const int r = FSize / 2;

  // Restore what the last lens covered (or everything: the overlay reaches
  // far beyond the square, and the first draw has nothing in the frame yet).
  if (FHasOverlay || FLastX < 0) {
    std::memcpy(FFrame.Bits(), FBackground.Bits(), static_cast<size_t>(FFrame.Stride()) * h);
  } else {
    platform::BitBlt(FFrame, FLastX, FLastY, FSize, FSize, &FBackground, FLastX, FLastY,
                     platform::TRasterOp::SrcCopy);
  }

  // The square stops flush with the frame's edges. A frame smaller than
  // the square leaves the centre at R, so the square starts at the frame's
  // corner and hangs over its right or bottom edge; that part is clipped.
  const int xc = std::max(r, std::min(w - r, p.X));
  const int yc = std::max(r, std::min(h - r, p.Y));
  const int left = xc - r;  // frame pixels
  const int top = yc - r;   // frame pixels

  // The lens pixels, resampled bilinearly from the snapshot. Sample points
  // lie inside the snapshot whenever the frame holds the whole square; for a
  // smaller frame they are clamped to its last row and column.
  const int aEnd = std::min(FSize, w - left);
  const int bEnd = std::min(FSize, h - top);
  const double maxX = w - 1;
  const double maxY = h - 1;
  for (int b = 0; b < bEnd; ++b) {
    uint8_t* out = FFrame.ScanLine(top + b) + 3 * left;
    for (int a = 0; a < aEnd; ++a, out += 3) {
      const TOffset& o = FOffsets[static_cast<size_t>(a) * FSize + b];
      const double sx = std::clamp(xc + o.dx, 0.0, maxX);
      const double sy = std::clamp(yc + o.dy, 0.0, maxY);
      const double fix = std::floor(sx);
      const double fiy = std::floor(sy);
      const double fx = sx - fix;
      const double fy = sy - fiy;
      const int ix = static_cast<int>(fix);
      const int iy = static_cast<int>(fiy);
      const int ix1 = std::min(ix + 1, w - 1);
      const int iy1 = std::min(iy + 1, h - 1);
      const uint8_t* upper = FBackground.ScanLine(iy);
      const uint8_t* lower = FBackground.ScanLine(iy1);
      const uint8_t* ul = upper + 3 * ix;
      const uint8_t* ur = upper + 3 * ix1;
      const uint8_t* ll = lower + 3 * ix;
      const uint8_t* lr = lower + 3 * ix1;
      for (int c = 0; c < 3; ++c) {
        // Blend in the order written and round ties to even, so a pixel lying
        // exactly between two snapshot pixels gets the same value every time.
        const double v = ((1 - fx) * ul[c] + fx * ur[c]) * (1 - fy) + ((1 - fx) * ll[c] + fx * lr[c]) * fy;
        out[c] = static_cast<uint8_t>(std::nearbyint(v));
      }
    }
  }

  if (FHasOverlay) {
    // The picture's point (R + 46, R + 66) sits on the lens centre: its
    // mask half clears the opaque parts, its image half paints them.
    const int half = FOverlay.Width() / 2;
    const int ox = left - 46;
    const int oy = top - 66;
    platform::BitBlt(FFrame, ox, oy, half, FOverlay.Height(), &FOverlay, half, 0, platform::TRasterOp::SrcAnd);
    platform::BitBlt(FFrame, ox, oy, half, FOverlay.Height(), &FOverlay, 0, 0, platform::TRasterOp::SrcInvert);
    box.BitBlt(0, 0, box.Width(), box.Height(), &FFrame, 0, 0, platform::TRasterOp::SrcCopy);
  } else if (FLastX < 0) {
    // The first draw shows the whole frame; later ones only the rectangle
    // covering the old and the new square.
    box.BitBlt(0, 0, box.Width(), box.Height(), &FFrame, 0, 0, platform::TRasterOp::SrcCopy);
  } else {
    const int uLeft = std::min(FLastX, left);
    const int uTop = std::min(FLastY, top);
    const int uRight = std::max(FLastX + FSize, left + FSize);
    const int uBottom = std::max(FLastY + FSize, top + FSize);
    box.BitBlt(uLeft, uTop, uRight - uLeft, uBottom - uTop, &FFrame, uLeft, uTop, platform::TRasterOp::SrcCopy);
  }

  FLastX = left;
  FLastY = top;
}
