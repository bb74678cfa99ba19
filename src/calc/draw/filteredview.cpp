// The filtered view: bilinear sampling of one level at rest.
#include "calc/pyramid/mipmapmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "calc/view/viewmath.h"
#include "platform/fpu.h"

using platform::TBitmap;

void TMipMapMap::RenderInto(TBitmap& target, const TViewPoint& view, TBilinear::TKernel kernel) const {
  const int W = target.Width();
  const int H = target.Height();
  if (W <= 0 || H <= 0) return;
  const int k = LevelFor(view.Altitude, W, H, 2, Levels());
  const TSourceRect r = ViewRect(view, W, H, k);
  // A sample reads its pixel and the right and lower neighbours.
  TLevelWindow level;
  Window(k, r.L, r.T, int64_t{r.L} + r.SW + 1, int64_t{r.T} + r.SH + 1, level);
  const int64_t levelW = level.Width;
  TBilinear blend(W, H);
  // A target pixel samples the level at its own top-left corner; it is black
  // where the sample or its right or lower neighbour lies outside the level
  // (or in rows not built yet: all are built once complete).
  // Products in 64 bits: c * SW overflows 32 bits for absurd altitudes.
  for (int c = 0; c < W; ++c) {
    const double rx = static_cast<double>(int64_t{c} * r.SW) / W;
    const double fl = std::floor(rx);
    const int64_t x0 = static_cast<int64_t>(fl) + r.L;
    if (x0 >= 0 && x0 <= levelW - 2) {
      const int64_t x = x0 - level.X;  // in the window
      blend.SetColumn(c, static_cast<int32_t>(3 * x), static_cast<int32_t>(3 * x + 3), rx - fl);
    }
  }
  for (int row = 0; row < H; ++row) {
    const double ry = static_cast<double>(int64_t{row} * r.SH) / H;
    const double fl = std::floor(ry);
    const int64_t y0 = static_cast<int64_t>(fl) + r.T;
    if (RowsReadable(level, k, y0, y0 + 1)) {
      const int64_t y = y0 - level.Y;  // in the window
      blend.SetRow(row, static_cast<int32_t>(y), static_cast<int32_t>(y + 1), ry - fl);
    }
  }
  blend.Render(*level.Pixels, target, kernel);
}

void TMipMapMap::PaintView(platform::TPaintBox& box, TViewPoint view) const {
  if (IsEmpty() || box.Width() <= 0 || box.Height() <= 0) return;
  // Rendered straight into the box's pixels: the same picture as a temporary
  // bitmap copied over the whole box, without the box-sized copy.
  RenderInto(box.Surface(), view, TBilinear::TKernel::Auto);
  box.Changed(platform::TRect{0, 0, box.Width(), box.Height()});
}

void TMipMapMap::RenderViewToBitmap(TBitmap& target, TViewPoint view, TBilinear::TKernel kernel) const {
  if (IsEmpty()) return;
  RenderInto(target, view, kernel);
}
