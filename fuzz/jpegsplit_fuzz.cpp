// Any bytes decoded as a JPEG in two bands, the lower one walking the coded
// data to its seam or starting at a restart marker, and where it starts at
// one, a share of either band's rows: the decode ends, with an error or with
// rows, and never reads or writes out of bounds.
#include <cstddef>
#include <cstdint>

#include "calc/decode/jpegrowsource.h"
#include "platform/bitmap.h"
#include "platform/errors.h"
#include "platform/fpu.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetFloatingPointMode();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TJpegRowSource source(data, size);
  try {
    const TImageHeader header = source.ReadHeader();
    // Headers may claim 65500 x 65500 pixels; what decodes is kept small
    // enough to be quick under the sanitizers.
    if (static_cast<uint64_t>(header.Width) * header.Height > (uint64_t{1} << 20)) return 0;
    // Split every image, in the middle, one iMCU row a step; the share of
    // the upper or the lower band's rows, as the input's length falls.
    const int share = size % 2 ? header.Height / 4 + 1 : header.Height * 3 / 4 + 1;
    source.SetSplitRule({.MinPixels = 0, .SeamRow = header.Height / 2 + 1, .SkipPixels = 1, .ShareRow = share});
    platform::TBitmap level0(header.Width, header.Height);
    TUnwatchedSink sink;
    source.ReadRows(level0, uint64_t{16} << 20, sink);
  } catch (const platform::EGliskoError&) {
  }
  return 0;
}
