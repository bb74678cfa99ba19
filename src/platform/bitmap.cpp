/*
 * Manages the pixel memory of a bitmap. The sizing method works out the stride, allocates a block
 * and only then overwrites the fields, so a throw leaves the old picture in place; the white fill
 * and the copy constructor build on it. Copies are deep, even of a bitmap over a shared block,
 * while a swap exchanges pointers and owners without touching a pixel.
 */
#include "platform/bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/errors.h"

namespace platform {

TBitmap::TBitmap(const TBitmap& other) {
  SetSizeUninitialized(other.FWidth, other.FHeight);
  if (FBits) std::memcpy(FBits, other.FBits, static_cast<size_t>(FStride) * FHeight);
}

TBitmap::TBitmap(int width, int height, uint8_t* bits, std::shared_ptr<void> owner)
    : FWidth(std::max(width, 0)), FHeight(std::max(height, 0)), FStride(StrideFor(std::max(width, 0))),
      FBits(bits), FOwner(std::move(owner)) {}

TBitmap& TBitmap::operator=(const TBitmap& other) {
  if (this != &other) {
    // Copying first means that a failed allocation throws before this bitmap has changed; the old
    // pixels go with the temporary.
    TBitmap copy(other);
    Swap(copy);
  }
  return *this;
}

void TBitmap::SetSizeUninitialized(int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  const std::ptrdiff_t stride = StrideFor(width);
  const unsigned __int128 bytes = static_cast<unsigned __int128>(stride) * static_cast<unsigned>(height);
  std::shared_ptr<uint8_t[]> bits;
  if (bytes > 0) {
    if (bytes > static_cast<unsigned __int128>(PTRDIFF_MAX)) {
      throw EGliskoError("Not enough memory for a bitmap of " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels");
    }
    bits.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!bits) {
      throw EGliskoError("Not enough memory for a bitmap of " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels");
    }
  }
  // The pointer is taken before the move empties bits; it is null when either dimension is 0.
  FBits = bits.get();
  FOwner = std::move(bits);
  FWidth = width;
  FHeight = height;
  FStride = stride;
}

void TBitmap::SetSize(int width, int height) {
  SetSizeUninitialized(width, height);
  if (FBits) std::memset(FBits, 0xFF, static_cast<size_t>(FStride) * FHeight);
}

void TBitmap::Swap(TBitmap& other) noexcept {
  std::swap(FWidth, other.FWidth);
  std::swap(FHeight, other.FHeight);
  std::swap(FStride, other.FStride);
  std::swap(FBits, other.FBits);
  std::swap(FOwner, other.FOwner);
}

}  // namespace platform
