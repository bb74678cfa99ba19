// PNG, TIFF, WebP, GIF and JPEG 2000 bytes handed to the pyramid through
// libvips: they load or are refused with an error, within libFuzzer's
// memory limits (headers that claim huge sizes on a few bytes are where the
// decoders' appetite hides), and whatever loaded draws without reading out
// of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "calc/pyramid/mipmapmap.h"
#include "drawmap.h"
#include "platform/errors.h"
#include "platform/fpu.h"
#include "calc/decode/vipssession.h"

namespace {

// The formats this target is for; the rest of libvips' loaders would only
// spread the fuzzer's time thin.
bool IsFuzzedFormat(const uint8_t* data, size_t size) {
  const auto starts = [&](const char* magic, size_t n) { return size >= n && std::memcmp(data, magic, n) == 0; };
  return starts("\x89PNG", 4) || starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) ||
         starts("MM\0+", 4) || (starts("RIFF", 4) && size >= 12 && std::memcmp(data + 8, "WEBP", 4) == 0) ||
         starts("GIF8", 4) || starts("\xFF\x4F\xFF\x51", 4) || starts("\0\0\0\x0CjP  ", 8);
}

}  // namespace

namespace {
// Headers may claim huge images on a few bytes; what loads is kept small
// enough to decode quickly under the sanitizers.
const TBuildSettings Small{.MemoryLimit = 4u << 20, .Cache = nullptr};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetFloatingPointMode();
  platform::StartVips();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256u << 10) || !IsFuzzedFormat(data, size)) return 0;
  TMipMapMap map;
  try {
    map.LoadFromVips(data, size, Small);
  } catch (const platform::EGliskoError&) {
    return 0;
  }
  DrawEveryWay(map);
  return 0;
}
