#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// A 24-bit device-independent bitmap: 3 bytes a pixel in blue, green, red
// order, row 0 at the top, each row padded to a multiple of 4 bytes (so a
// row can be shown by Qt's BGR888 image without a copy).
class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(int width, int height) { SetSize(width, height); }
  TBitmap(const TBitmap& other);
  TBitmap& operator=(const TBitmap& other);
  TBitmap(TBitmap&& other) noexcept { Swap(other); }
  TBitmap& operator=(TBitmap&& other) noexcept {
    TBitmap moved(std::move(other));
    Swap(moved);
    return *this;
  }

  // A bitmap of width x height over memory that someone else allocated:
  // bits holds StrideFor(width) * height bytes, and owner keeps them alive
  // for as long as any bitmap refers to them (the levels of one pyramid
  // share one block). Pixels are as the memory holds them.
  TBitmap(int width, int height, uint8_t* bits, std::shared_ptr<void> owner);

  // Resizes and fills every pixel white. Negative sizes count as 0. Throws
  // EGliskoError naming the size when the memory cannot be had; the bitmap
  // is then unchanged.
  void SetSize(int width, int height);

  // As SetSize, but the pixels are left undefined: for callers that write
  // every byte themselves (a decoder, a renderer).
  void SetSizeUninitialized(int width, int height);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  std::ptrdiff_t Stride() const { return FStride; }  // bytes from one row to the next
  uint8_t* ScanLine(int y) { return FBits + y * FStride; }
  const uint8_t* ScanLine(int y) const { return FBits + y * FStride; }
  uint8_t* Bits() { return FBits; }
  const uint8_t* Bits() const { return FBits; }
  bool Empty() const { return FWidth <= 0 || FHeight <= 0; }

  void Swap(TBitmap& other) noexcept;

  // Bytes per row for a given width: 3 a pixel, padded to a multiple of 4.
  static std::ptrdiff_t StrideFor(int width) { return (static_cast<std::ptrdiff_t>(width) * 3 + 3) & ~std::ptrdiff_t{3}; }

 private:
  int FWidth = 0;                       // pixels
  int FHeight = 0;                      // pixels
  std::ptrdiff_t FStride = 0;           // bytes a row
  uint8_t* FBits = nullptr;             // FStride * FHeight bytes, kept alive by FOwner
  std::shared_ptr<void> FOwner;         // the memory FBits lies in: the bitmap's own, or a block shared with others
};

}  // namespace platform
