#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// What an image file's own header claims, read by Glisko before the image
// library is given the file. A hostile file of a few hundred bytes can claim
// a size the library's own fields overflow on (a JPEG 2000 of 2^31 - 1
// pixels a side shows as 1 x 1), thousands of tiles whose bookkeeping alone
// takes gigabytes, or billions of pixels it holds no data for; each is
// refused here, before anything is allocated or decoded.
struct TImageClaim {
  bool Known = false;       // the header was read: a PNG or JPEG 2000 file
  uint64_t Width = 0;       // pixels, as the header states them
  uint64_t Height = 0;      // pixels, as the header states them
  uint64_t DecoderBytes = 0;  // what the library's loader holds besides a few rows (JPEG 2000 tiles)
  std::string Refusal;      // why no decoder should be given the file; "" when it may be
};

// Reads up to n bytes at offset into out, returning how many it read.
using TReadAt = std::function<size_t(uint64_t offset, uint8_t* out, size_t n)>;

// The claim of a file of fileBytes bytes, read through read.
TImageClaim ReadImageClaim(const TReadAt& read, uint64_t fileBytes);

// The refusal for an image of width x height pixels (as the library reads
// them) in a file of fileBytes bytes, whatever its format: no picture worth
// showing as a map holds more than MaxPixelsPerByte pixels in each byte, and
// a file that claims more is damaged or made to exhaust the machine. "" when
// the size is plausible.
std::string ImplausibleSize(uint64_t width, uint64_t height, uint64_t fileBytes);
constexpr uint64_t MaxPixelsPerByte = 16384;

}  // namespace platform
