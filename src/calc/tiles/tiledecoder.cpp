#include "calc/tiles/tiledecoder.h"

#include <memory>
#include <string>

#include "calc/decode/jpegrowsource.h"
#include "calc/pyramid/memorylimit.h"
#include "calc/decode/vipsrowsource.h"
#include "platform/errors.h"

platform::TBitmap DecodeTile(const uint8_t* data, size_t size, int width, int height) {
  const bool jpeg = size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
  // The decoder takes a truncated JPEG as far as it goes, as it should for
  // a map's own image; a tile cut short in transit is refetched instead.
  if (jpeg && !(data[size - 2] == 0xFF && data[size - 1] == 0xD9)) {
    throw platform::EGliskoError("A truncated JPEG tile");
  }
  std::unique_ptr<TRowSource> source;
  if (jpeg) {
    source = std::make_unique<TJpegRowSource>(data, size);
  } else {
    source = std::make_unique<TVipsRowSource>(data, size);
  }
  const TImageHeader header = source->ReadHeader();
  if (header.Width != width || header.Height != height) {
    throw platform::EGliskoError("A tile of " + std::to_string(header.Width) + " x " + std::to_string(header.Height) +
                                 " pixels where " + std::to_string(width) + " x " + std::to_string(height) +
                                 " were expected");
  }
  const uint64_t limit = DefaultMemoryLimit();
  if (header.DecoderBytes > limit) throw platform::EGliskoError("A tile too large to decode");
  platform::TBitmap tile;
  tile.SetSizeUninitialized(width, height);
  TUnwatchedSink sink;
  source->ReadRows(tile, limit - header.DecoderBytes, sink);
  return tile;
}
