// The overview: the whole image in the overview box, and the view's frame on it.
#include "calc/pyramid/mipmapmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "calc/view/viewmath.h"
#include "platform/fpu.h"

using platform::TBitmap;

int TMipMapMap::OverviewLevel(int width, int height) const {
  int k = 0;
  const int levels = Levels();
  const auto levelW = [this](int j) { return FTiled ? FTiled->LevelWidth(j) : FLevels[j].Width(); };
  const auto levelH = [this](int j) { return FTiled ? FTiled->LevelHeight(j) : FLevels[j].Height(); };
  while (k < levels - 1 && levelW(k) > 2 * int64_t{width}) ++k;
  while (k < levels - 1 && levelH(k) > 2 * int64_t{height}) ++k;
  // A box of a pixel or two can reach a level with no pixels at all (a
  // 200 x 100 image has a level 7 of 1 x 0); sample the coarsest level that
  // still has some.
  while (k > 0 && (levelW(k) <= 0 || levelH(k) <= 0)) --k;
  return k;
}

void TMipMapMap::PaintOverview(platform::TPaintBox& box, TBilinear::TKernel kernel) const {
  const int W = box.Width();
  const int H = box.Height();
  if (IsEmpty() || W <= 0 || H <= 0) return;
  const int k = OverviewLevel(W, H);
  TLevelWindow window;
  Window(k, 0, 0, INT64_MAX, INT64_MAX, window);
  const TBitmap& level = *window.Pixels;
  if (level.Empty()) return;
  const int64_t levelW = window.Width;
  const int64_t levelH = window.Height;
  // Rows not built yet stay black (all rows, once complete).
  TBilinear blend(W, H);
  for (int c = 0; c < W; ++c) {
    const double rx = static_cast<double>(levelW * c) / W;
    const double fl = std::floor(rx);
    const int64_t x0 = static_cast<int64_t>(fl);
    blend.SetColumn(c, static_cast<int32_t>(3 * x0), static_cast<int32_t>(3 * std::min(x0 + 1, levelW - 1)), rx - fl);
  }
  for (int row = 0; row < H; ++row) {
    const double ry = static_cast<double>(levelH * row) / H;
    const double fl = std::floor(ry);
    const int64_t y0 = static_cast<int64_t>(fl);
    const int64_t y1 = std::min(y0 + 1, levelH - 1);
    if (RowsReadable(window, k, y0, y1)) blend.SetRow(row, static_cast<int32_t>(y0), static_cast<int32_t>(y1), ry - fl);
  }
  // Rendered straight into the box's pixels, as PaintView does.
  blend.Render(level, box.Surface(), kernel);
  box.Changed(platform::TRect{0, 0, W, H});
}

platform::TRect TMipMapMap::DrawViewFrame(platform::TPaintBox& box, platform::TRect oldFrame, TViewPoint view,
                                          int mapWidth, int mapHeight) const {
  constexpr uint8_t Red = 255, Green = 0, Blue = 0;
  constexpr int PenWidth = 5;
  // The pen inverts, so drawing the old frame again takes it off.
  box.FrameRectNotXor(oldFrame, Red, Green, Blue, PenWidth);
  const platform::TRect frame =
      OverviewFrame(view, ImageWidth(), ImageHeight(), box.Width(), box.Height(), mapWidth, mapHeight);
  // With no image there is no place for a frame; that one erases as nothing.
  if (ImageWidth() > 0 && ImageHeight() > 0) box.FrameRectNotXor(frame, Red, Green, Blue, PenWidth);
  return frame;
}
