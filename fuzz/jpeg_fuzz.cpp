// Any bytes handed to the pyramid as a JPEG: it loads them or refuses them
// with an error, and whatever it loaded draws without reading out of bounds.
#include <cstddef>
#include <cstdint>

#include "calc/pyramid/mipmapmap.h"
#include "drawmap.h"
#include "platform/errors.h"
#include "platform/fpu.h"

namespace {
// Headers may claim 65500 x 65500 pixels; what loads is kept small
// enough to decode quickly under the sanitizers.
const TBuildSettings Small{.MemoryLimit = 4u << 20, .Cache = nullptr};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetFloatingPointMode();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMipMapMap map;
  try {
    map.LoadFromJPEG(data, size, Small);
  } catch (const platform::EGliskoError&) {
    return 0;
  }
  DrawEveryWay(map);
  return 0;
}
