// Any bytes handed to the pyramid as a JPEG: it loads them or refuses them
// with an error, and whatever it loaded draws without reading out of bounds.
#include <cstddef>
#include <cstdint>

#include "calc/mipmapmap.h"
#include "platform/errors.h"
#include "platform/fpu.h"
#include "platform/paintbox.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetFloatingPointMode();
  // Headers may claim 65500 x 65500 pixels; keep images small enough to
  // decode quickly under the sanitizers.
  TMipMapMap::SetMemoryLimit(4u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMipMapMap map;
  try {
    map.LoadFromJPEG(data, size);
  } catch (const platform::EGliskoError&) {
    return 0;
  }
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
  return 0;
}
