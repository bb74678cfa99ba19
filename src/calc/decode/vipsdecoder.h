#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/bitmap.h"

namespace platform {

// Every image format other than JPEG, decoded by libvips into level-0 rows:
// the decode converted to 8-bit sRGB (grey, 16-bit, CMYK and palettes alike),
// an alpha channel flattened onto black (the colour the map shows outside the
// image), as 24-bit blue, green, red pixels. Level 0 is thus exact to libvips'
// decode, as a JPEG's is to libjpeg's float decode.
//
// Opening reads the header only, the file's own first (what no decoder should
// be given is refused there, see TImageClaim), then libvips'; the pixels are
// read once, from the top, in strips straight into the caller's level 0, so
// no decoded copy of the whole image is held (except by the few loaders that
// decode a frame at once, which FrameBytes owns up to).
class TVipsDecoder {
 public:
  // Opens the image file at path and reads its header. Throws EGliskoError:
  // "Cannot open file %s" when it cannot be read at all; "Cannot read image
  // file %s: ..." when it is no image libvips reads, or a damaged one.
  explicit TVipsDecoder(const std::string& path);
  // The same from the bytes of an image file held in memory (which must
  // outlive the source); %s is then "(memory)".
  TVipsDecoder(const uint8_t* data, size_t size);
  ~TVipsDecoder();
  TVipsDecoder(const TVipsDecoder&) = delete;
  TVipsDecoder& operator=(const TVipsDecoder&) = delete;

  // True when libvips has a loader for the file's content that Glisko
  // allows (it may still turn out damaged).
  static bool Recognizes(const std::string& path);

  int Width() const;   // level-0 pixels
  int Height() const;  // level-0 pixels
  // Bytes the loader holds on its own while decoding, beyond a few strips:
  // a whole decoded frame for the loaders that cannot stream, a whole tile
  // for JPEG 2000, else 0.
  uint64_t FrameBytes() const;

  // Writes every row of the image into level0 (Width() x Height(), allocated
  // by the caller), top to bottom, and after each strip calls rowsDone with
  // the number of rows written so far. rowsDone runs on libvips' writing
  // thread, one call at a time, in order, each before DecodeInto returns.
  // Returns false, leaving level0 partly written, as soon as cancelled()
  // says true (it is asked every 20 ms, from the calling thread and between
  // strips: a loader in the middle of a whole frame is left to finish on
  // its own thread, and writes nothing more). A file whose data runs out or is
  // corrupt stops at the strip where libvips first warns, the rows below
  // black, and Damage says what was wrong; a file libvips cannot read at
  // all fails with "Cannot read image file %s: ..." (level0 partly written).
  bool DecodeInto(TBitmap& level0, const std::function<void(int)>& rowsDone,
                  const std::function<bool()>& cancelled);
  // After DecodeInto: "" for a sound image, else what was wrong with it,
  // such as "the image ends after 112 of 256 rows".
  const std::string& Damage() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;  // the libvips pipeline, owned
};

}  // namespace platform
