/*
 * Turns image files into bitmaps and bitmaps into image files, with the whole file held in memory
 * while it is converted. On reading, the first bytes of the content choose the decoder, which
 * takes its data from a bounds-checked reader; on writing, the extension of the name chooses the
 * encoder. Faults found on the way travel as a private exception that holds just a reason, and the
 * three public functions catch it and put the context in front. Bitmaps keep blue, green, red from
 * the top row down, so each format's channel and row order is converted here.
 */
#include "platform/imagefile.h"

#include <zlib.h>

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
#include "platform/textfile.h"

namespace platform {

namespace {

// A decoding fault; turned into an EGliskoError that names the file.
struct TBadImage {
  // The end of a sentence: the public functions put it after the path and a colon.
  std::string Reason;
};

// Being noreturn, it can end a function that returns a value, as in Decode.
[[noreturn]] void Bad(const std::string& reason) { throw TBadImage{reason}; }

// Bounds-checked reading of the bytes of an image, so that no header value can
// send a read past the end.
class TReader {
 public:
  // Borrows the bytes: they must outlive the reader and every pointer that At returns.
  TReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  size_t Size() const { return FSize; }
  const uint8_t* At(size_t offset, size_t count) const {
    // Compared by subtraction, because offset + count could wrap round and pass. With 10 bytes,
    // offset 8 and count 3, 3 > 2 is refused.
    if (offset > FSize || count > FSize - offset) Bad("the file is truncated");
    return FData + offset;
  }
  uint32_t Le16(size_t o) const { const uint8_t* p = At(o, 2); return p[0] | p[1] << 8; }
  uint32_t Le32(size_t o) const {
    const uint8_t* p = At(o, 4);
    // The top byte is widened to unsigned first; as an int, a byte of 128 or more shifted by 24
    // would not fit.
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
  // Checked in 64 bits before the casts to int below, which would otherwise cut a large size down
  // to a plausible one.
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
  if (r.Size() < 2 || std::memcmp(r.At(0, 2), "BM", 2) != 0) Bad("it is not a BMP bitmap");
  // Where the pixels start, counted from the start of the file. The fields read below lie at fixed
  // places in a header of at least 40 bytes, which the next check ensures.
  const uint32_t offset = r.Le32(10);
  const uint32_t header = r.Le32(14);
  if (header < 40) Bad("its bitmap header is of an unsupported kind");
  const int32_t width = static_cast<int32_t>(r.Le32(18));
  const int32_t height = static_cast<int32_t>(r.Le32(22));
  const uint32_t bits = r.Le16(28);
  const uint32_t compression = r.Le32(30);
  uint32_t colours = r.Le32(46);
  if (compression != 0) Bad("compressed bitmaps are not supported");
  if (bits != 24 && bits != 8) Bad("only 24-bit and 8-bit palette bitmaps are supported, not " + std::to_string(bits) + "-bit");
  // A negative height marks rows stored from the top down. INT32_MIN is refused because its
  // magnitude, 2147483648, is no valid int height.
  if (width <= 0 || height == 0 || height == INT32_MIN) Bad("the image size is invalid");
  const bool topDown = height < 0;
  const int64_t rows = topDown ? -static_cast<int64_t>(height) : height;
  // Rows are padded to 4 bytes: a width of 5 takes 15 bytes at 24 bits, stored as 16, and 5 bytes
  // at 8 bits, stored as 8.
  const int64_t stride = (static_cast<int64_t>(width) * bits / 8 + 3) & ~int64_t{3};
  // The pixel data is checked against the file size before any bitmap is allocated, so a false
  // header costs no memory. The product fits 64 unsigned bits even for the largest width and
  // height, and the first test keeps the subtraction in the second from wrapping.
  if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(rows) > r.Size() ||
      offset > r.Size() - static_cast<uint64_t>(stride) * static_cast<uint64_t>(rows)) {
    Bad("the file is truncated");
  }
  uint8_t palette[256][3] = {};
  if (bits == 8) {
    // A count of 0 stands for the full palette of an 8-bit image.
    if (colours == 0) colours = 256;
    if (colours > 256) Bad("its palette has more than 256 colours");
    // The palette follows the 14-byte file header and the bitmap header, whose length varies.
    const uint8_t* p = r.At(14 + static_cast<size_t>(header), static_cast<size_t>(colours) * 4);
    for (uint32_t i = 0; i < colours; ++i) std::memcpy(palette[i], p + 4 * i, 3);  // blue, green, red, unused
  }
  TBitmap b = NewBitmap(width, rows);
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t* s = r.At(offset + static_cast<size_t>(y * stride), static_cast<size_t>(stride));
    // In a bottom-up file of 3 rows, file row 0 goes to bitmap row 2.
    uint8_t* d = b.ScanLine(static_cast<int>(topDown ? y : rows - 1 - y));
    if (bits == 24) {
      std::memcpy(d, s, static_cast<size_t>(width) * 3);
    } else {
      for (int32_t x = 0; x < width; ++x) {
        // A palette may hold fewer than 256 entries, so an index past its end is an error rather
        // than the black of the zeroed rest.
        if (s[x] >= colours) Bad("a pixel's colour lies outside the palette");
        std::memcpy(d + 3 * x, palette[s[x]], 3);
      }
    }
  }
  return b;
}

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

std::vector<uint8_t> BmpHeader(const TBitmap& b) {
  const uint64_t image = static_cast<uint64_t>(TBitmap::StrideFor(b.Width())) * static_cast<uint64_t>(b.Height());
  // The file size is stored in 32 bits; 54 is the length of the two headers, 14 + 40.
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

// ---- PNG -----------------------------------------------------------------------

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. Ties go to a,
// then b, and this order must stay or rows decode wrongly. For a = 10, b = 20, c = 12 the estimate
// is 18, the distances are 8, 2 and 6, and the result is 20.
uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Works in three passes: walk the chunks, gathering the palette and the compressed data; inflate
// that data into one block of filtered rows; then undo each row's filter and convert its pixels.
// Alpha is read past and dropped.
TBitmap DecodePng(const TReader& r) {
  if (r.Size() < 8 || std::memcmp(r.At(0, 8), kPngSignature, 8) != 0) Bad("it is not a PNG image");
  size_t pos = 8;
  bool haveHeader = false, ended = false;
  uint32_t width = 0, height = 0, type = 0;
  uint8_t palette[256][3] = {};
  uint32_t colours = 0;
  std::vector<uint8_t> packed;
  while (!ended) {
    // A file that stops before IEND ends here, as the reader refuses to go past the last byte.
    // Bytes after IEND are not looked at.
    const uint32_t length = r.Be32(pos);
    if (length > 0x7FFFFFFF) Bad("a chunk is too long");
    const uint8_t* tag = r.At(pos + 4, 4);
    const uint8_t* body = r.At(pos + 8, length);
    const uint32_t crc = r.Be32(pos + 8 + length);
    // The checksum covers the tag and the body but not the length.
    if (crc32(crc32(0, tag, 4), body, length) != crc) Bad("a chunk is damaged (checksum mismatch)");
    const std::string name(reinterpret_cast<const char*>(tag), 4);
    if (name == "IHDR") {
      if (length < 13) Bad("its header is too short");
      const TReader h(body, length);
      width = h.Be32(0);
      height = h.Be32(4);
      const uint32_t depth = body[8];
      type = body[9];
      if (depth != 8) Bad("only 8 bits a channel are supported, not " + std::to_string(depth));
      if (type != 0 && type != 2 && type != 3 && type != 4 && type != 6) Bad("its colour type is invalid");
      if (body[10] != 0 || body[11] != 0) Bad("its compression or filter method is unknown");
      if (body[12] != 0) Bad("interlaced images are not supported");
      haveHeader = true;
    } else if (!haveHeader) {
      Bad("it does not start with a header");
    } else if (name == "PLTE") {
      colours = std::min<uint32_t>(length / 3, 256);
      for (uint32_t i = 0; i < colours; ++i) {
        palette[i][0] = body[3 * i + 2];  // stored red, green, blue
        palette[i][1] = body[3 * i + 1];
        palette[i][2] = body[3 * i];
      }
    } else if (name == "IDAT") {
      // The compressed stream may be split over several chunks at arbitrary points, so the pieces
      // are joined before inflating.
      packed.insert(packed.end(), body, body + length);
    } else if (name == "IEND") {
      // Bit 0x20 is what makes an ASCII letter lower case. A lower-case first letter marks a chunk
      // that may be skipped, such as tEXt; an upper-case one means the image cannot be shown
      // properly without it.
      ended = true;
    } else if (!(tag[0] & 0x20)) {
      Bad("it has a critical chunk this reader does not know (" + name + ")");
    }
    // The 12 bytes are the length, the tag and the checksum, 4 each.
    pos += 12 + static_cast<size_t>(length);
  }
  if (type == 3 && colours == 0) Bad("its palette is missing");
  // Colour type 2 is RGB, 6 RGB with alpha, 4 grey with alpha; 0 (grey) and 3 (palette) have one
  // byte a pixel.
  const int channels = type == 2 ? 3 : type == 6 ? 4 : type == 4 ? 2 : 1;
  const uint64_t rowBytes64 = static_cast<uint64_t>(width) * channels;
  // Deflate expands at most about 1032 to 1, so a header claiming more pixels
  // than the data can hold is refused before any memory is taken for them.
  if (width == 0 || height == 0) Bad("the image size is invalid");
  // The + 1 is the filter byte before each row. The 64 leaves some slack for small images.
  if ((rowBytes64 + 1) * height / 1032 > packed.size() + 64) Bad("its pixel data is truncated");
  TBitmap b = NewBitmap(width, height);
  const size_t rowBytes = static_cast<size_t>(rowBytes64);
  // One filtered row at a time would save memory; inflating the whole image at
  // once keeps the code short and the images here are map-sized at most.
  const size_t rawSize = (rowBytes + 1) * height;
  std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[rawSize]);
  if (!raw) Bad("there is not enough memory to decode it");
  z_stream z{};
  // Nothing between here and inflateEnd may throw, or the decompressor's memory would leak; faults
  // are therefore noted in status and reported afterwards.
  if (inflateInit(&z) != Z_OK) Bad("the decompressor failed to start");
  z.next_in = packed.data();
  z.avail_in = 0;
  z.next_out = raw.get();
  size_t inLeft = packed.size(), outLeft = rawSize;
  int status = Z_OK;
  // zlib counts in 32 bits; feed it in slices so huge images work too.
  while (status == Z_OK) {
    // inflate moves next_in and next_out forward itself, so only the counts are refilled. Both
    // start at 0, so the first pass sets them.
    if (z.avail_in == 0) {
      z.avail_in = static_cast<uInt>(std::min<size_t>(inLeft, 1u << 30));
      inLeft -= z.avail_in;
    }
    if (z.avail_out == 0) {
      z.avail_out = static_cast<uInt>(std::min<size_t>(outLeft, 1u << 30));
      outLeft -= z.avail_out;
    }
    if (z.avail_out == 0) break;  // all the pixels are in; trailing data is ignored
    // Called even when the input has run out, since inflate may still hold output to deliver; when
    // it can make no progress it returns Z_BUF_ERROR, which ends the loop.
    status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0) break;
  }
  const bool complete = outLeft == 0 && z.avail_out == 0;
  inflateEnd(&z);
  // Z_BUF_ERROR passes here because it means too little data, which the next check reports as
  // truncation.
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) Bad("its pixel data is damaged");
  if (!complete) Bad("its pixel data is truncated");

  const size_t bpp = static_cast<size_t>(channels);
  // The row above the first one counts as zeros, so the filters need no special case for it.
  std::vector<uint8_t> previous(rowBytes, 0);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* line = raw.get() + y * (rowBytes + 1);
    const uint8_t filter = line[0];
    uint8_t* cur = line + 1;
    const uint8_t* up = previous.data();
    switch (filter) {
      case 0: break;
      case 1:
        // Adds the same channel of the pixel to the left. The bytes must be restored from left to
        // right, as each sum needs the restored neighbour; the first pixel has none and stays as
        // it is. Sums wrap at 256, as the filters require.
        for (size_t i = bpp; i < rowBytes; ++i) cur[i] = static_cast<uint8_t>(cur[i] + cur[i - bpp]);
        break;
      case 2:
        for (size_t i = 0; i < rowBytes; ++i) cur[i] = static_cast<uint8_t>(cur[i] + up[i]);
        break;
      case 3:
        for (size_t i = 0; i < rowBytes; ++i) {
          const int left = i >= bpp ? cur[i - bpp] : 0;
          // The sum is taken as an int, so it does not wrap before halving: 200 and 101 give 301
          // >> 1 = 150.
          cur[i] = static_cast<uint8_t>(cur[i] + ((left + up[i]) >> 1));
        }
        break;
      case 4:
        for (size_t i = 0; i < rowBytes; ++i) {
          const int left = i >= bpp ? cur[i - bpp] : 0;
          const int corner = i >= bpp ? up[i - bpp] : 0;
          cur[i] = static_cast<uint8_t>(cur[i] + Paeth(left, up[i], corner));
        }
        break;
      default: Bad("a row has an unknown filter");
    }
    uint8_t* d = b.ScanLine(static_cast<int>(y));
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* s = cur + x * bpp;
      switch (type) {
        case 2:
        case 6: d[3 * x] = s[2]; d[3 * x + 1] = s[1]; d[3 * x + 2] = s[0]; break;
        case 0:
        case 4: std::memset(d + 3 * x, s[0], 3); break;
        default:
          // The default case is the palette type, as the header check let no other type through.
          if (s[0] >= colours) Bad("a pixel's colour lies outside the palette");
          std::memcpy(d + 3 * x, palette[s[0]], 3);
      }
    }
    // The next row's filter works on restored bytes, so the copy is made after the switch.
    std::memcpy(previous.data(), cur, rowBytes);
  }
  return b;
}

void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

// Appends a whole chunk. The length counts the body alone, while the checksum runs from the tag,
// whose position is kept in at. An empty body may be null.
void PutChunk(std::vector<uint8_t>& out, const char* name, const uint8_t* body, size_t length) {
  PutBe32(out, static_cast<uint32_t>(length));
  const size_t at = out.size();
  out.insert(out.end(), name, name + 4);
  out.insert(out.end(), body, body + length);
  PutBe32(out, static_cast<uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(length + 4))));
}

// Builds rows of a filter byte followed by red, green, blue without padding, compresses them as
// one stream and wraps the result in chunks.
std::vector<uint8_t> EncodePng(const TBitmap& b) {
  const size_t rowBytes = static_cast<size_t>(b.Width()) * 3;
  std::vector<uint8_t> raw((rowBytes + 1) * b.Height());
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* d = raw.data() + y * (rowBytes + 1);
    d[0] = 0;  // no filter: the stretch's output rarely gains from one
    const uint8_t* s = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      d[1 + 3 * x] = s[3 * x + 2];
      d[2 + 3 * x] = s[3 * x + 1];
      d[3 + 3 * x] = s[3 * x];
    }
  }
  // compressBound gives the worst case for the buffer. compress2 then lowers packedSize to the
  // real length, so the code below must use it and not packed.size().
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
    Bad("the compressor failed");
  }
  std::vector<uint8_t> out(kPngSignature, kPngSignature + 8);
  uint8_t header[13] = {};
  const uint32_t w = static_cast<uint32_t>(b.Width()), h = static_cast<uint32_t>(b.Height());
  for (int i = 0; i < 4; ++i) {
    // Highest byte first: a width of 640 is stored as 0, 0, 2, 128.
    header[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    header[4 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  // The last three header bytes stay 0: the standard compression and filter methods, and no
  // interlacing, as DecodePng also demands.
  header[8] = 8;  // bits a channel
  header[9] = 2;  // RGB
  PutChunk(out, "IHDR", header, sizeof header);
  // IDAT chunks of at most 1 MiB, well within a chunk's 31-bit length.
  for (size_t at = 0; at < packedSize; at += 1u << 20) {
    // 2500000 bytes become two chunks of 1048576 and one of 402848.
    PutChunk(out, "IDAT", packed.data() + at, std::min<size_t>(packedSize - at, 1u << 20));
  }
  PutChunk(out, "IEND", nullptr, 0);
  return out;
}

// ---- PPM -----------------------------------------------------------------------

TBitmap DecodePpm(const TReader& r) {
  if (r.Size() < 2 || std::memcmp(r.At(0, 2), "P6", 2) != 0) Bad("it is not a binary PPM image");
  size_t pos = 2;
  // Reads the next decimal number and leaves pos on the character after it. Running off the end of
  // the file while skipping is reported as truncation.
  auto number = [&]() -> int64_t {
    // Whitespace and comments may come between the header's numbers.
    for (;;) {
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
      // Ten digits cannot overflow 64 bits; whether the value is a valid size is checked later.
      if (++digits > 10) Bad("its header holds a number too large");
    }
    if (digits == 0) Bad("its header is malformed");
    return v;
  };
  const int64_t width = number();
  const int64_t height = number();
  const int64_t maxval = number();
  if (maxval < 1 || maxval > 65535) Bad("its maximum value is invalid");
  // Exactly one whitespace character separates the header from the pixels. Skipping more would
  // swallow pixel bytes that happen to look like spaces.
  if (!std::isspace(*r.At(pos, 1))) Bad("its header is malformed");
  ++pos;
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
        // Samples of two bytes come with the high byte first.
        uint32_t v = sample == 2 ? (s[0] << 8 | s[1]) : s[0];
        s += sample;
        if (v > maxval) Bad("a sample exceeds the maximum value");
        // Scales to 0..255, rounding to nearest by adding half the divisor: with a maximum of 15,
        // a sample of 7 gives (1785 + 7) / 15 = 119.
        if (maxval != 255) v = static_cast<uint32_t>((v * 255 + maxval / 2) / maxval);
        d[3 * x + 2 - c] = static_cast<uint8_t>(v);  // stored red, green, blue
      }
    }
  }
  return b;
}

std::vector<uint8_t> EncodePpm(const TBitmap& b) {
  const std::string header = "P6\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  out.reserve(out.size() + static_cast<size_t>(b.Width()) * b.Height() * 3);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* s = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      out.push_back(s[3 * x + 2]);
      out.push_back(s[3 * x + 1]);
      out.push_back(s[3 * x]);
    }
  }
  return out;
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for the negative values a
  // plain char can hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TBitmap Decode(const TReader& r) {
  // The content decides, so a file with the wrong extension still opens. The size tests let a very
  // short file be reported as an unknown format rather than as truncated.
  if (r.Size() >= 8 && std::memcmp(r.At(0, 8), kPngSignature, 8) == 0) return DecodePng(r);
  if (r.Size() >= 2 && std::memcmp(r.At(0, 2), "BM", 2) == 0) return DecodeBmp(r);
  if (r.Size() >= 2 && std::memcmp(r.At(0, 2), "P6", 2) == 0) return DecodePpm(r);
  Bad("it is not a PNG, BMP or PPM image");
}

}  // namespace

// The file is encoded completely before it is opened, so an empty image, an unknown extension or a
// lack of memory leaves an existing file of that name untouched.
void WriteBitmapFile(const std::string& path, const TBitmap& bitmap) {
  const std::string ext = Lower(ExtractFileExt(path));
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
      // The bottom row goes first, to match the positive height in the header.
      for (int y = bitmap.Height() - 1; y >= 0; --y) {
        bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + used);
        // Zeros are written instead of the bitmap's own padding, whose bytes may be undefined.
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
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw EGliskoError("Cannot write image file " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes the buffered data and can fail when the writes seemed to succeed, so its
  // result counts too. The file is closed even after a short write.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) throw EGliskoError("Cannot write image file " + path + ": the disk refused the data");
}

TBitmap ReadBitmapFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw EGliskoError("Cannot read image file " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  try {
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  } catch (const std::bad_alloc&) {
    // The file is a plain handle that no destructor closes, so it is closed by hand before the
    // throw.
    std::fclose(f);
    throw EGliskoError("Cannot read image file " + path + ": not enough memory");
  }
  // Must be asked before fclose, after which f may no longer be used.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw EGliskoError("Cannot read image file " + path + ": reading failed");
  try {
    // The decoded bitmap holds its own pixels, so the file's bytes may go when this returns.
    return Decode(TReader(bytes.data(), bytes.size()));
  } catch (const TBadImage& e) {
    throw EGliskoError("Cannot read image file " + path + ": " + e.Reason);
  } catch (const std::bad_alloc&) {
    throw EGliskoError("Cannot read image file " + path + ": not enough memory");
  }
}

// Accepts BMP data only, unlike ReadBitmapFile, and reads from the caller's memory without copying
// the encoded bytes first.
TBitmap ReadBitmapFromMemory(const uint8_t* data, size_t size) {
  try {
    if (data == nullptr) Bad("there are no bytes");
    return DecodeBmp(TReader(data, size));
  } catch (const TBadImage& e) {
    throw EGliskoError("Cannot read the built-in bitmap: " + e.Reason);
  } catch (const std::bad_alloc&) {
    throw EGliskoError("Cannot read the built-in bitmap: not enough memory");
  }
}

}  // namespace platform
