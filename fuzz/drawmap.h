#pragma once
// What the fuzz targets do with whatever map they loaded: draw it every way
// the window does, so a pyramid of odd sizes is read by every renderer.
#include "calc/pyramid/mipmapmap.h"
#include "platform/paintbox.h"

inline void DrawEveryWay(const TMipMapMap& map) {
  const double w = map.ImageWidth();
  const double h = map.ImageHeight();
  const TViewPoint views[] = {{w / 2, h / 2, w}, {w / 3, h, h / 5 + 0.3}, {-w, h / 2, 3 * w}};
  platform::TBitmap target(37, 23);
  platform::TPaintBox box(37, 23);
  for (const auto& view : views) {
    map.RenderViewToBitmap(target, view);
    map.PaintView(box, view);
    map.PaintViewFast(box, view, true);
    map.PaintViewFast(box, view, false);
  }
  platform::TPaintBox overview(29, static_cast<int>(map.ImageHeight() * 29LL / map.ImageWidth()));
  map.PaintOverview(overview);
  const platform::TRect frame = map.DrawViewFrame(overview, {-1, -1, -1, -1}, views[0], 622, 527);
  map.DrawViewFrame(overview, frame, views[1], 300, 400);
}
