/*
 * Turns a TBitmap into the bytes of an image file and back. Writing picks an encoder by extension,
 * builds the whole file in memory and only then opens the path. Reading loads the whole file,
 * looks at its first two bytes, and either parses it here through a bounds-checked reader or hands
 * the path to libvips. Helpers report a fault as TBadImage, which WriteBitmapFile and
 * ReadBitmapFile rethrow as EGliskoError. Bitmap rows hold blue, green, red and then padding, so
 * BMP pixels are copied as they stand, while PPM pixels and those encoded to PNG have red and blue
 * swapped.
 */
#include "calc/decode/imagefile.h"


#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/errors.h"
#include "platform/messagename.h"
#include "platform/pixelrow.h"
#include "platform/filepath.h"
#include "calc/decode/vipsdecoder.h"
#include "calc/decode/vipslibrary.h"
#include "calc/decode/vipssession.h"

namespace platform {

namespace {

// A decoding fault; turned into an EGliskoError that names the file.
struct TBadImage {
  std::string Reason;
};

// Call it only beneath the try blocks of WriteBitmapFile or ReadBitmapFile: nothing else here
// catches a TBadImage.
[[noreturn]] void Bad(const std::string& reason) { throw TBadImage{reason}; }

// Bounds-checked reading of the bytes of an image, so that no header value can
// send a read past the end.
class TReader {
 public:
  // Keeps the pointer without copying, so the buffer must outlive the reader.
  TReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  size_t Size() const { return FSize; }
  const uint8_t* At(size_t offset, size_t count) const {
    // Testing offset first keeps the subtraction from wrapping, and offset + count is not formed
    // because a huge count could wrap it. With 10 bytes, offset 8 and count 3, the 3 exceeds the 2
    // left and the read is refused.
    if (offset > FSize || count > FSize - offset) Bad("the file is truncated");
    return FData + offset;
  }
  uint32_t Le16(size_t o) const { const uint8_t* p = At(o, 2); return p[0] | p[1] << 8; }
  uint32_t Le32(size_t o) const {
    const uint8_t* p = At(o, 4);
    // The top byte is made unsigned before its shift, since a byte of 128 or more moved up 24
    // places does not fit a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  uint32_t Be32(size_t o) const {
    const uint8_t* p = At(o, 4);
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  }

 private:
  const uint8_t* FData;
  size_t FSize;
};

// A bitmap of the given size, with the out-of-memory error as a decoding fault.
TBitmap NewBitmap(int64_t width, int64_t height) {
  // Has to come before the casts to int below, which would cut a larger value short.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) Bad("the image size is invalid");
  TBitmap b;
  b.SetSizeUninitialized(static_cast<int>(width), static_cast<int>(height));
  // The padding at each row's end is written too, so the bytes are defined.
  for (int y = 0; y < b.Height(); ++y) {
    std::memset(b.ScanLine(y) + static_cast<size_t>(width) * 3, 0, static_cast<size_t>(b.Stride() - width * 3));
  }
  return b;
}

// ---- BMP -----------------------------------------------------------------------

TBitmap DecodeBmp(const TReader& r) {
  const uint32_t offset = r.Le32(10);
  const uint32_t header = r.Le32(14);
  // The fields below are read at their places in a 40-byte info header; the older 12-byte kind
  // lays them out differently, so it is refused before any of them is read.
  if (header < 40) Bad("its bitmap header is of an unsupported kind");
  const int32_t width = static_cast<int32_t>(r.Le32(18));
  const int32_t height = static_cast<int32_t>(r.Le32(22));
  const uint32_t bits = r.Le16(28);
  const uint32_t compression = r.Le32(30);
  uint32_t colours = r.Le32(46);
  if (compression != 0) Bad("compressed bitmaps are not supported");
  if (bits != 24 && bits != 8) Bad("only 24-bit and 8-bit palette bitmaps are supported, not " + std::to_string(bits) + "-bit");
  // A negative height marks rows stored from the top down. INT32_MIN is refused because its
  // magnitude is one more than an int holds.
  if (width <= 0 || height == 0 || height == INT32_MIN) Bad("the image size is invalid");
  const bool topDown = height < 0;
  const int64_t rows = topDown ? -static_cast<int64_t>(height) : height;
  // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes, 15 + 3 is 18,
  // and clearing the low two bits leaves 16.
  const int64_t stride = (static_cast<int64_t>(width) * bits / 8 + 3) & ~int64_t{3};
  // Checked before NewBitmap, so a short file with a huge claimed size fails without allocating
  // for it. The product fits 64 unsigned bits at the largest width and height, and the first test
  // keeps the subtraction in the second from going below zero.
  if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(rows) > r.Size() ||
      offset > r.Size() - static_cast<uint64_t>(stride) * static_cast<uint64_t>(rows)) {
    Bad("the file is truncated");
  }
  uint8_t palette[256][3] = {};
  if (bits == 8) {
    // Zero stands for the full 256 colours of an 8-bit image.
    if (colours == 0) colours = 256;
    if (colours > 256) Bad("its palette has more than 256 colours");
    // The palette follows the 14-byte file header and the info header, whose length the file
    // states, so a longer header moves the palette along.
    const uint8_t* p = r.At(14 + static_cast<size_t>(header), static_cast<size_t>(colours) * 4);
    for (uint32_t i = 0; i < colours; ++i) std::memcpy(palette[i], p + 4 * i, 3);  // blue, green, red, unused
  }
  TBitmap b = NewBitmap(width, rows);
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t* s = r.At(offset + static_cast<size_t>(y * stride), static_cast<size_t>(stride));
    uint8_t* d = b.ScanLine(static_cast<int>(topDown ? y : rows - 1 - y));
    if (bits == 24) {
      std::memcpy(d, s, static_cast<size_t>(width) * 3);
    } else {
      for (int32_t x = 0; x < width; ++x) {
        // Entries from colours on were not read from the file, so an index there is a fault and
        // not a black pixel.
        if (s[x] >= colours) Bad("a pixel's colour lies outside the palette");
        std::memcpy(d + 3 * x, palette[s[x]], 3);
      }
    }
  }
  return b;
}

// Low byte first whatever the machine's own order: 0x0102 is stored as 02 01.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// Gives only the 54 bytes before the pixels, 14 of file header and 40 of info header.
// WriteBitmapFile appends rows of Stride() bytes, which must agree with StrideFor here or the
// stated sizes are wrong.
std::vector<uint8_t> BmpHeader(const TBitmap& b) {
  const uint64_t image = static_cast<uint64_t>(TBitmap::StrideFor(b.Width())) * static_cast<uint64_t>(b.Height());
  // The size field has 32 bits, so the sum is formed in 64 and tested before the casts below could
  // cut it short.
  if (image + 54 > UINT32_MAX) Bad("the image is too large for a BMP file");
  std::vector<uint8_t> h = {'B', 'M'};
  Put32(h, static_cast<uint32_t>(image + 54));
  Put32(h, 0);
  Put32(h, 54);
  Put32(h, 40);
  Put32(h, static_cast<uint32_t>(b.Width()));
  Put32(h, static_cast<uint32_t>(b.Height()));  // positive: the bottom row comes first
  Put16(h, 1);
  Put16(h, 24);
  Put32(h, 0);
  Put32(h, static_cast<uint32_t>(image));
  Put32(h, 2835);  // 72 dots an inch
  Put32(h, 2835);
  Put32(h, 0);
  Put32(h, 0);
  return h;
}

// The bitmap's pixels as red, green, blue rows without padding, from d on.
void CopyRgb(const TBitmap& b, uint8_t* d) {
  // The caller provides Width x Height x 3 bytes at d. The output advances by this unpadded
  // length, while ScanLine steps over the bitmap's padding.
  const size_t row = static_cast<size_t>(b.Width()) * 3;
  for (int y = 0; y < b.Height(); ++y, d += row) SwapRedBlue(b.ScanLine(y), d, b.Width());
}

// ---- PNG through libvips, PPM ----------------------------------------------

// 8-bit RGB, deflate level 6 (libpng's usual balance), encoded by libvips
// into memory; the caller writes the bytes, so every writer fails alike.
std::vector<uint8_t> EncodePng(const TBitmap& b) {
  StartVips();
  std::vector<uint8_t> rgb(static_cast<size_t>(b.Width()) * b.Height() * 3);
  CopyRgb(b, rgb.data());
  // libvips uses rgb in place without copying it, so the vector must live until the image is
  // released.
  VipsImage* image = VipsLibrary().vips_image_new_from_memory(rgb.data(), rgb.size(), b.Width(), b.Height(), 3, VIPS_FORMAT_UCHAR);
  if (!image) Bad(TakeVipsError());
  VipsTarget* target = VipsLibrary().vips_target_new_to_memory();
  const int failed = VipsLibrary().vips_pngsave_target(image, target, "compression", 6, "strip", TRUE, nullptr);
  // The image is done with whether or not the save worked, so releasing it before the test serves
  // both paths.
  g_object_unref(image);
  if (failed != 0) {
    g_object_unref(target);
    Bad(TakeVipsError());
  }
  VipsBlob* blob = nullptr;
  // The property read yields a reference of its own, released apart from the target. The bytes
  // belong to the blob, so they are copied into out before that release; with no blob, size stays
  // 0 and out is empty.
  g_object_get(target, "blob", &blob, nullptr);
  size_t size = 0;
  const auto* data = blob ? static_cast<const uint8_t*>(VipsLibrary().vips_blob_get(blob, &size)) : nullptr;
  std::vector<uint8_t> out(data, data + size);
  if (blob) VipsLibrary().vips_area_unref(VIPS_AREA(blob));
  g_object_unref(target);
  return out;
}

// Binary P6 with the plain header "P6\nW H\n255\n", by our own writer: it
// is the format scripts ask for to compare pictures, and starting libvips
// (its modules and the libraries they need) for it would cost more than
// writing the picture.
std::vector<uint8_t> EncodePpm(const TBitmap& b) {
  const std::string header = "P6\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  // For 4 x 2 pixels the header takes 11 bytes and the samples 24, so out grows to 35.
  out.resize(header.size() + static_cast<size_t>(b.Width()) * b.Height() * 3);
  CopyRgb(b, out.data() + header.size());
  return out;
}

// Any file libvips reads, as the map's level 0 would hold it.
TBitmap DecodeWithVips(const std::string& path) {
  TVipsDecoder decoder(path);
  TBitmap b = NewBitmap(decoder.Width(), decoder.Height());
  decoder.DecodeInto(b, [](int) {}, [] { return false; });
  return b;
}

// ---- PPM -----------------------------------------------------------------------

TBitmap DecodePpm(const TReader& r) {
  size_t pos = 2;
  auto number = [&]() -> int64_t {
    // Whitespace and comments may come between the header's numbers.
    for (;;) {
      // Each step reads through At, so a header or comment that runs to the end of the file ends
      // in the truncation error.
      const uint8_t c = *r.At(pos, 1);
      if (c == '#') {
        while (*r.At(pos, 1) != '\n') ++pos;
      } else if (std::isspace(c)) {
        ++pos;
      } else {
        break;
      }
    }
    int64_t v = 0;
    size_t digits = 0;
    while (pos < r.Size() && std::isdigit(*r.At(pos, 1))) {
      v = v * 10 + (*r.At(pos, 1) - '0');
      ++pos;
      // Ten digits are accepted, leading zeros included, so v stays below 10^10 and cannot
      // overflow; widths and heights too large for an int are refused later.
      if (++digits > 10) Bad("its header holds a number too large");
    }
    if (digits == 0) Bad("its header is malformed");
    return v;
  };
  const int64_t width = number();
  const int64_t height = number();
  const int64_t maxval = number();
  if (maxval < 1 || maxval > 65535) Bad("its maximum value is invalid");
  // Exactly one whitespace byte ends the header. Skipping more would swallow a first sample that
  // happens to equal a space or newline.
  if (!std::isspace(*r.At(pos, 1))) Bad("its header is malformed");
  ++pos;
  // A maximum above 255 means two bytes a sample, the high one first.
  const size_t sample = maxval > 255 ? 2 : 1;
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) Bad("the image size is invalid");
  const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 * sample;
  if (need > r.Size() - pos) Bad("the file is truncated");
  TBitmap b = NewBitmap(width, height);
  const uint8_t* s = r.At(pos, static_cast<size_t>(need));
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* d = b.ScanLine(static_cast<int>(y));
    for (int64_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        uint32_t v = sample == 2 ? (s[0] << 8 | s[1]) : s[0];
        s += sample;
        if (v > maxval) Bad("a sample exceeds the maximum value");
        // Scales to 0..255, rounding to nearest: with a maximum of 1023, a sample of 512 gives
        // (130560 + 511) / 1023 = 128.
        if (maxval != 255) v = static_cast<uint32_t>((v * 255 + maxval / 2) / maxval);
        d[3 * x + 2 - c] = static_cast<uint8_t>(v);  // stored red, green, blue
      }
    }
  }
  return b;
}

// BMP and PPM, which the libvips loaders Glisko allows do not read: libvips
// takes BMP only through ImageMagick, and its PPM loader is one of those
// that the map's decoder keeps blocked.
bool IsOwnFormat(const TReader& r) {
  // The size is tested first because At would throw on fewer than two bytes; an empty or one-byte
  // file goes on to libvips instead.
  return r.Size() >= 2 && (std::memcmp(r.At(0, 2), "BM", 2) == 0 || std::memcmp(r.At(0, 2), "P6", 2) == 0);
}

TBitmap DecodeOwn(const TReader& r) {
  // Relies on IsOwnFormat having passed: whatever is not "BM" is taken for "P6" without another
  // test.
  if (std::memcmp(r.At(0, 2), "BM", 2) == 0) return DecodeBmp(r);
  return DecodePpm(r);
}

}  // namespace

// Must stay in step with the extension WriteBitmapFile sends to EncodePng.
bool WritesThroughVips(const std::string& path) { return LowerFileExt(path) == ".png"; }

void WriteBitmapFile(const std::string& path, const TBitmap& bitmap) {
  const std::string ext = LowerFileExt(path);
  std::vector<uint8_t> bytes;
  try {
    if (bitmap.Empty()) Bad("the image is empty");
    if (ext == ".png") {
      bytes = EncodePng(bitmap);
    } else if (ext == ".ppm") {
      bytes = EncodePpm(bitmap);
    } else if (ext == ".bmp") {
      bytes = BmpHeader(bitmap);
      const size_t stride = static_cast<size_t>(bitmap.Stride());
      const size_t used = static_cast<size_t>(bitmap.Width()) * 3;
      bytes.reserve(bytes.size() + stride * bitmap.Height());
      for (int y = bitmap.Height() - 1; y >= 0; --y) {
        bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + used);
        // Padding is written as zeros, not copied, so the file does not depend on what the
        // bitmap's row ends hold.
        bytes.insert(bytes.end(), stride - used, 0);
      }
    } else {
      Bad("the name must end in .png, .bmp or .ppm");
    }
  } catch (const TBadImage& e) {
    throw EGliskoError("Cannot write image file " + path + ": " + e.Reason);
  } catch (const std::bad_alloc&) {
    throw EGliskoError("Cannot write image file " + path + ": not enough memory");
  }
  // Opening for writing empties an existing file, so it waits until encoding has succeeded; a
  // wrong extension or too little memory leaves the old file as it was.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw EGliskoError("Cannot write image file " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes what is still buffered, so a full disk may show only here. It runs after a
  // short write too, to release f.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) throw EGliskoError("Cannot write image file " + path + ": the disk refused the data");
}

TBitmap ReadBitmapFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw EGliskoError("Cannot read image file " + MessageFileName(path) + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  try {
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    throw EGliskoError("Cannot read image file " + MessageFileName(path) + ": not enough memory");
  }
  // fread returns 0 at the end and on an error alike, so the flag tells them apart; it must be
  // read before fclose ends the use of f.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw EGliskoError("Cannot read image file " + MessageFileName(path) + ": reading failed");
  try {
    const TReader r(bytes.data(), bytes.size());
    // On this branch the loaded bytes serve only to tell the format: the decoder is given the
    // path, not the buffer.
    if (!IsOwnFormat(r)) return DecodeWithVips(path);
    return DecodeOwn(r);
  } catch (const TBadImage& e) {
    throw EGliskoError("Cannot read image file " + MessageFileName(path) + ": " + e.Reason);
  } catch (const std::bad_alloc&) {
    throw EGliskoError("Cannot read image file " + MessageFileName(path) + ": not enough memory");
  }
}

}  // namespace platform
