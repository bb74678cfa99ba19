#pragma once
// Small image files of every format libvips writes, made by libvips itself
// for the tests and the fuzzers' seeds, and libvips' own whole-image decode
// of a file for comparing level 0 with.
#include <vips/vips.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "calc/decode/vipssession.h"

namespace vipsfixture {

// Drops a libvips image at the end of a scope.
struct TImage {
  VipsImage* Image = nullptr;
  TImage() = default;
  explicit TImage(VipsImage* image) : Image(image) {
    if (!image) throw std::runtime_error("libvips: " + platform::TakeVipsError());
  }
  TImage(TImage&& other) noexcept : Image(other.Image) { other.Image = nullptr; }
  TImage& operator=(TImage&& other) noexcept {
    std::swap(Image, other.Image);
    return *this;
  }
  TImage(const TImage&) = delete;
  TImage& operator=(const TImage&) = delete;
  ~TImage() {
    if (Image) g_object_unref(Image);
  }
  VipsImage* operator->() const { return Image; }
};

// The image an operation wrote to *out (read after the call, whatever the
// order the arguments are evaluated in).
inline VipsImage* Check(int failed, VipsImage** out) {
  if (failed != 0) throw std::runtime_error("libvips: " + platform::TakeVipsError());
  return *out;
}

// Sample ch of pixel (x, y): every value from 0 to 255 turns up, neighbours
// differ, and no two channels are alike.
inline uint8_t PatternSample(int x, int y, int ch) {
  return static_cast<uint8_t>((x * 7 + y * 13 + ch * 50 + ((x * y) % 11) * 9) & 0xFF);
}

// A width x height image of bands 8-bit bands in the pattern, tagged with
// interpretation. The last band of 2 and 4 band images is alpha, with fully
// clear and fully opaque pixels among the others.
inline TImage Pattern(int width, int height, int bands, VipsInterpretation interpretation) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * bands);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int ch = 0; ch < bands; ++ch) {
        uint8_t v = PatternSample(x, y, ch);
        const bool alpha = (bands == 2 || bands == 4) && ch == bands - 1 && interpretation != VIPS_INTERPRETATION_CMYK;
        if (alpha) v = (x + y) % 5 == 0 ? 0 : (x + y) % 5 == 1 ? 255 : v;
        pixels[(static_cast<size_t>(y) * width + x) * bands + ch] = v;
      }
    }
  }
  TImage image(vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, bands, VIPS_FORMAT_UCHAR));
  image->Type = interpretation;
  return image;
}

// The same in 16 bits a sample (each value times 257, so 255 becomes 65535).
inline TImage Pattern16(int width, int height, int bands, VipsInterpretation interpretation) {
  TImage eight = Pattern(width, height, bands, VIPS_INTERPRETATION_MULTIBAND);
  VipsImage* out = nullptr;
  TImage wide(Check(vips_linear1(eight.Image, &out, 257.0, 0.0, "uchar", FALSE, nullptr), &out));
  TImage sixteen(Check(vips_cast(wide.Image, &out, VIPS_FORMAT_USHORT, nullptr), &out));
  sixteen->Type = interpretation;
  return sixteen;
}

// Writes image to path; the saver is chosen by the extension, options go in
// brackets as libvips reads them ("x.tif[tile,bigtiff]").
inline void Save(const TImage& image, const std::string& pathWithOptions) {
  if (vips_image_write_to_file(image.Image, pathWithOptions.c_str(), nullptr) != 0) {
    throw std::runtime_error("libvips cannot write " + pathWithOptions + ": " + platform::TakeVipsError());
  }
}

struct TDecoded {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Bgr;  // rows of 3 * Width bytes, no padding
};

// libvips' decode of the file at path, read whole with random access, then
// made 8-bit sRGB with vips_colourspace, flattened onto black when it has an
// alpha channel and cast to 8 bits, as blue, green, red.
inline TDecoded DecodeReference(const std::string& path) {
  platform::StartVips();
  TImage image(vips_image_new_from_file(path.c_str(), nullptr));
  VipsImage* out = nullptr;
  TImage srgb(Check(vips_colourspace(image.Image, &out, VIPS_INTERPRETATION_sRGB, nullptr), &out));
  if (vips_image_hasalpha(srgb.Image)) srgb = TImage(Check(vips_flatten(srgb.Image, &out, nullptr), &out));
  TImage eight(Check(vips_cast(srgb.Image, &out, VIPS_FORMAT_UCHAR, nullptr), &out));
  if (eight->Bands != 3) throw std::runtime_error(path + " does not decode to three bands");
  size_t size = 0;
  auto* rgb = static_cast<uint8_t*>(vips_image_write_to_memory(eight.Image, &size));
  if (!rgb) throw std::runtime_error("libvips: " + platform::TakeVipsError());
  TDecoded decoded{eight->Xsize, eight->Ysize, std::vector<uint8_t>(size)};
  for (size_t i = 0; i + 2 < size; i += 3) {
    decoded.Bgr[i] = rgb[i + 2];
    decoded.Bgr[i + 1] = rgb[i + 1];
    decoded.Bgr[i + 2] = rgb[i];
  }
  g_free(rgb);
  return decoded;
}

// A small PNG whose header claims width x height 8-bit RGB pixels, with
// valid checksums and a little compressed data.
inline std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const auto chunk = [&png](const char* type, const std::vector<uint8_t>& body) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(body.size() >> shift));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    const uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(crc >> shift));
  };
  std::vector<uint8_t> header;
  for (const uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<uint8_t>(v >> shift));
  }
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, not interlaced
  chunk("IHDR", header);
  const std::vector<uint8_t> zeros(4096, 0);
  uLongf size = compressBound(zeros.size());
  std::vector<uint8_t> packed(size);
  compress(packed.data(), &size, zeros.data(), zeros.size());
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return png;
}

// A JPEG 2000 codestream whose header claims width x height pixels of one
// 8-bit component in tiles of tileWidth x tileHeight, with one tile of
// empty packets: about a hundred bytes, as a hostile file would be.
inline std::vector<uint8_t> J2kClaiming(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight) {
  std::vector<uint8_t> out;
  const auto put = [&out](uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
  };
  put(0xFF4F, 2);                                                   // start of codestream
  put(0xFF51, 2), put(41, 2), put(0, 2);                            // SIZ: length, capabilities
  put(width, 4), put(height, 4), put(0, 4), put(0, 4);              // image size and offset
  put(tileWidth, 4), put(tileHeight, 4), put(0, 4), put(0, 4);      // tile size and offset
  put(1, 2), put(7, 1), put(1, 1), put(1, 1);                       // one 8-bit component
  put(0xFF52, 2), put(12, 2), put(0, 1), put(0, 1), put(1, 2), put(0, 1);  // COD: one layer
  put(5, 1), put(4, 1), put(4, 1), put(0, 1), put(1, 1);            // five levels, 64 x 64 blocks, 5/3
  put(0xFF5C, 2), put(19, 2), put(0x40, 1);                         // QCD: no quantisation
  for (int band = 0; band < 16; ++band) put(0x48, 1);
  put(0xFF90, 2), put(10, 2), put(0, 2), put(12 + 2 + 6, 4), put(0, 1), put(1, 1);  // SOT of tile 0
  put(0xFF93, 2);                                                   // SOD
  for (int packet = 0; packet < 6; ++packet) put(0, 1);             // empty packets
  put(0xFFD9, 2);                                                   // end of codestream
  return out;
}

// A GIF whose screen and only frame claim width x height pixels, with one
// byte of picture data.
inline std::vector<uint8_t> GifClaiming(uint16_t width, uint16_t height) {
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  const auto put16 = [&gif](uint16_t v) { gif.insert(gif.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  put16(width), put16(height);
  gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, ','});  // two-colour table, then the frame
  put16(0), put16(0), put16(width), put16(height);
  gif.insert(gif.end(), {0, 2, 2, 0x44, 0x01, 0, ';'});
  return gif;
}

}  // namespace vipsfixture
