// The fast view while moving: black bands and one stretch of one level.
#include "calc/pyramid/mipmapmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "calc/view/viewmath.h"
#include "platform/fpu.h"

using platform::TBitmap;

void TMipMapMap::PaintViewFast(platform::TPaintBox& box, TViewPoint view, bool filter) const {
  const int W = box.Width();
  const int H = box.Height();
  if (W <= 0 || H <= 0) return;
  const int k = LevelFor(view.Altitude, W, H, filter ? 2 : 1, Levels());
  const TSourceRect r = ViewRect(view, W, H, k);
  TLevelWindow level;
  const int64_t levelW = FTiled ? FTiled->LevelWidth(k) : FLevels[k].Width();
  const int64_t levelH = FTiled ? FTiled->LevelHeight(k) : FLevels[k].Height();
  box.SetStretchBltMode(filter ? platform::TStretchMode::Halftone : platform::TStretchMode::BlackOnWhite);
  if (r.SW <= 0 || r.SH <= 0) {
    // So close in that the view is less than one level pixel across: the box
    // shows the pixel under the view's centre, or black off the image.
    box.BitBlt(0, 0, W, H, nullptr, 0, 0, platform::TRasterOp::Blackness);
    const double s = static_cast<double>(1 << k);
    const int32_t px = platform::Floor(view.X / s);
    const int32_t py = platform::Floor(view.Y / s);
    if (px >= 0 && px < levelW && py >= 0 && py < levelH) {
      Window(k, px, py, int64_t{px} + 1, int64_t{py} + 1, level);
      if (!level.Pixels->Empty()) {
        box.StretchBlt(0, 0, W, H, *level.Pixels, static_cast<int>(px - level.X), static_cast<int>(py - level.Y), 1, 1);
      }
    }
    return;
  }
  const int64_t L = r.L, T = r.T, SW = r.SW, SH = r.SH;
  // Extents in 64 bits (the products overflow 32 for far-off views), then
  // clamped to the box so a view wholly off the image cannot ask for more.
  const auto clampW = [W](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, W)); };
  const auto clampH = [H](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, H)); };
  const auto black = [&box](int x, int y, int w, int h) {
    box.BitBlt(x, y, w, h, nullptr, 0, 0, platform::TRasterOp::Blackness);
  };
  if (L < 0) black(0, 0, clampW((-L * W) / SW), H);
  if (T < 0) black(0, 0, W, clampH((-T * H) / SH));
  if (levelW < L + SW) {
    const int bw = clampW(((L + SW - levelW) * W) / SW);
    black(W - bw, 0, bw, H);
  }
  if (levelH < T + SH) {
    const int bh = clampH(((T + SH - levelH) * H) / SH);
    black(0, H - bh, W, bh);
  }
  // The stretch reads only the source rectangle, clipped to the level: a
  // window of just that part draws the same.
  Window(k, L, T, L + SW, T + SH, level);
  if (level.Pixels->Empty()) black(0, 0, W, H);
  box.StretchBlt(0, 0, W, H, *level.Pixels, static_cast<int>(L - level.X), static_cast<int>(T - level.Y), r.SW, r.SH);
}
