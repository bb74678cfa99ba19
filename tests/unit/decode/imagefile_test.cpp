/*
 * Checks reading and writing of bitmap files in BMP, PPM and PNG by comparing pixels as blue,
 * green, red bytes from the top row down. Small helpers build BMP files byte by byte, so that row
 * order, padding and single header fields can be set or spoiled at known offsets. Files go through
 * a scratch folder: a test writes bytes or a picture, reads it back through the platform functions
 * and compares pixels, raw bytes or the error text. Failures are expected as EGliskoError.
 */
#include "calc/decode/imagefile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "testhelpers.h"

namespace {

using platform::TBitmap;
using Bytes = std::vector<uint8_t>;

// The folder name carries the process id, so tests run in parallel processes keep apart. Within
// one process a name used twice is overwritten.
std::string TempPath(const std::string& name) { return testhelpers::ScratchDir("imagefile") + "/" + name; }

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before a caller reads the path.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// Bytes made in the test, read back as a file.
TBitmap ReadBmpBytes(const Bytes& bytes) {
  const std::string path = TempPath("hand.bmp");
  WriteBytes(path, bytes);
  return platform::ReadBitmapFile(path);
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The standard fixes the sequence of mt19937, so one seed gives the same picture everywhere. The
// low byte of each draw is kept.
TBitmap Random(int w, int h, uint32_t seed) {
  TBitmap b(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w * 3; ++x) b.ScanLine(y)[x] = static_cast<uint8_t>(rng());
  }
  return b;
}

// Low byte first, and bits above 16 are dropped: 2835 is 0x0B13 and becomes 0x13, 0x0B.
void Le16(Bytes& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
// The low half goes first, which keeps the whole number in little-endian order.
void Le32(Bytes& v, uint32_t x) {
  Le16(v, x & 0xFFFF);
  Le16(v, x >> 16);
}

// A BMP file header and 40-byte info header.
Bytes BmpHeaders(int32_t w, int32_t h, int bits, uint32_t colours, uint32_t pixelOffset, uint32_t fileSize) {
  // 14 bytes of file header and 40 of info header make 54. The refusal tests patch fields by
  // position: the pixel offset is at bytes 10 to 13, the bit depth at 28, the compression at 30.
  Bytes v = {'B', 'M'};
  Le32(v, fileSize);
  Le32(v, 0);
  Le32(v, pixelOffset);
  Le32(v, 40);
  Le32(v, static_cast<uint32_t>(w));
  // A negative height keeps its bit pattern: -2 is stored as 0xFFFFFFFE.
  Le32(v, static_cast<uint32_t>(h));
  Le16(v, 1);
  Le16(v, static_cast<uint32_t>(bits));
  Le32(v, 0);
  Le32(v, 0);
  Le32(v, 2835);
  Le32(v, 2835);
  Le32(v, colours);
  Le32(v, 0);
  return v;
}

// 3 x 2 pixels, 8-bit palette of three colours; rows padded to 4 bytes.
Bytes PaletteBmp(int32_t height) {
  // Three palette entries of four bytes put the pixels at 54 + 12 = 66, and two rows of four bytes
  // end the file at 74.
  Bytes v = BmpHeaders(3, height, 8, 3, 54 + 12, 54 + 12 + 8);
  const uint8_t palette[] = {0, 0, 255, 0,  /* red */ 0, 255, 0, 0, /* green */ 255, 0, 0, 0 /* blue */};
  v.insert(v.end(), palette, palette + 12);
  // Each byte is an index into the palette. The padding is 0xEE, not zero, so a reader that takes
  // it for a pixel meets an index outside the palette.
  const uint8_t rows[] = {0, 1, 2, 0xEE, /* first row stored */ 2, 2, 1, 0xEE};
  v.insert(v.end(), rows, rows + 8);
  return v;
}

TEST(ImageFileBmp, ReadsHandMadeBitmaps) {
  const Bytes red = {0, 0, 255}, green = {0, 255, 0}, blue = {255, 0, 0};
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Bottom-up: the first stored row is the bottom one.
  const Bytes upBytes = PaletteBmp(2), downBytes = PaletteBmp(-2);
  TBitmap up = ReadBmpBytes(upBytes);
  EXPECT_EQ(up.Width(), 3);
  EXPECT_EQ(up.Height(), 2);
  // Stored rows 0, 1, 2 and 2, 2, 1 come out swapped: blue, blue, green on top, red, green, blue
  // below.
  EXPECT_EQ(testhelpers::Pixels(up), join({blue, blue, green, red, green, blue}));
  // A negative height stores the top row first.
  TBitmap down = ReadBmpBytes(downBytes);
  EXPECT_EQ(testhelpers::Pixels(down), join({red, green, blue, blue, blue, green}));

  // 24-bit, 2 x 2: six bytes a row plus two of padding.
  Bytes v = BmpHeaders(2, 2, 24, 0, 54, 54 + 16);
  const uint8_t rows[] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  v.insert(v.end(), rows, rows + 16);
  TBitmap b = ReadBmpBytes(v);
  // The bytes 7 to 12, stored second, are the top row, and the two zero bytes after each row are
  // gone.
  EXPECT_EQ(testhelpers::Pixels(b), (Bytes{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
}

TEST(ImageFileBmp, RefusesWhatItCannotRead) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  };
  Bytes truncated = PaletteBmp(2);
  // Leaves one byte of the last four-byte row, so the headers and palette are whole and the pixels
  // are short.
  truncated.resize(truncated.size() - 3);
  Bytes outsidePalette = PaletteBmp(2);
  // The last index before the padding byte. Index 3 is the first one past the three colours.
  outsidePalette[outsidePalette.size() - 2] = 3;  // only three colours
  Bytes fourBit = PaletteBmp(2);
  fourBit[28] = 4;
  Bytes compressed = PaletteBmp(2);
  compressed[30] = 1;
  Bytes hugeOffset = PaletteBmp(2);
  // The highest byte of the pixel offset, which turns 66 into 0x7F000042, far past the end of the
  // file.
  hugeOffset[13] = 0x7F;
  Bytes headerCut = PaletteBmp(2);
  // Keeps the 14-byte file header and cuts the info header after six bytes.
  headerCut.resize(20);
  const Case cases[] = {
      {"empty", {}, "unknown image format"},
      {"header cut", headerCut, "truncated"},
      {"pixels cut", truncated, "truncated"},
      {"colour outside the palette", outsidePalette, "palette"},
      {"4-bit", fourBit, "4-bit"},
      {"compressed", compressed, "compressed"},
      {"pixel offset past the end", hugeOffset, "truncated"},
      {"zero width", BmpHeaders(0, 1, 24, 0, 54, 54), "size"},
  };
  for (const auto& c : cases) {
    try {
      ReadBmpBytes(c.bytes);
      // Does not stop the test, so the remaining cases still run.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const platform::EGliskoError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(ImageFile, RoundTripsThroughEveryFormatAndLetterCase) {
  // Five pixels take 15 bytes, so a BMP row needs one byte of padding.
  const TBitmap original = Random(5, 3, 7);  // odd width: rows need padding
  for (const char* name : {"a.png", "b.bmp", "c.ppm", "D.PNG", "e.Bmp"}) {
    const std::string path = TempPath(name);
    platform::WriteBitmapFile(path, original);
    const TBitmap back = platform::ReadBitmapFile(path);
    EXPECT_EQ(back.Width(), 5) << name;
    EXPECT_EQ(back.Height(), 3) << name;
    EXPECT_EQ(testhelpers::Pixels(back), testhelpers::Pixels(original)) << name;
  }
  // What the writers put on disk, for readers other than ours.
  const TBitmap tiny = Random(1, 2, 8);
  const std::string ppm = TempPath("tiny.ppm");
  platform::WriteBitmapFile(ppm, tiny);
  Bytes expected = {'P', '6', '\n', '1', ' ', '2', '\n', '2', '5', '5', '\n'};
  // PPM stores red, green, blue from the top row down, while a scan line holds blue, green, red;
  // hence the indices 2, 1, 0.
  for (int y = 0; y < 2; ++y) expected.insert(expected.end(), {tiny.ScanLine(y)[2], tiny.ScanLine(y)[1], tiny.ScanLine(y)[0]});
  EXPECT_EQ(ReadBytes(ppm), expected);
  const std::string bmp = TempPath("tiny.bmp");
  platform::WriteBitmapFile(bmp, tiny);
  const Bytes written = ReadBytes(bmp);
  ASSERT_EQ(written.size(), 54u + 8u);
  // The first row after the 54 header bytes is the bottom one, y = 1. Each row is three bytes plus
  // one of padding, which gives the 8 bytes checked above.
  EXPECT_EQ(Bytes(written.begin() + 54, written.begin() + 57), Bytes(tiny.ScanLine(1), tiny.ScanLine(1) + 3));
  EXPECT_EQ(written[28], 24);
}

TEST(ImageFile, ReadsPpmHeadersWithCommentsAndOtherMaximums) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    Bytes pixels;
  };
  // Samples in the file are red first, the expected pixels blue first. With maximum 15 a sample of
  // 5 gives 5 * 255 / 15 = 85; with 65535 samples take two bytes, high byte first, and 0x8000
  // rounds to 128. The s suffix keeps the zero bytes, at which a plain C string would end.
  const Case cases[] = {
      {"P6 # made by hand\n1 1\n255\n\x01\x02\x03"s, {3, 2, 1}},
      {"P6\n# size next\n1\n1 15 \x0F\x00\x05"s, {85, 0, 255}},  // samples scaled from 0..15
      {"P6 1 1 65535 \xFF\xFF\x00\x00\x80\x00"s, {128, 0, 255}},
  };
  for (const auto& c : cases) {
    const std::string path = TempPath("hand.ppm");
    WriteBytes(path, Bytes(c.text.begin(), c.text.end()));
    EXPECT_EQ(testhelpers::Pixels(platform::ReadBitmapFile(path)), c.pixels) << c.text;
  }
}

TEST(ImageFile, FailsCleanlyNamingTheFile) {
  const TBitmap picture = Random(6, 4, 9);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  };
  std::vector<Case> cases;
  // (A cut PNG is libvips' to read as far as it goes.)
  for (const char* name : {"cut.bmp", "cut.ppm"}) {
    const std::string path = TempPath(name);
    platform::WriteBitmapFile(path, picture);
    Bytes bytes = ReadBytes(path);
    // Half the file still holds the full header: the BMP keeps 67 of 134 bytes, so 13 bytes of
    // pixels remain.
    bytes.resize(bytes.size() / 2);
    cases.push_back({name, bytes, "truncated"});
  }
  cases.push_back({"text.png", Bytes{'h', 'e', 'l', 'l', 'o'}, "unknown image format"});
  // Claims about 30 GB of samples and holds none; the error must still be the ordinary one for a
  // short file.
  cases.push_back({"big.ppm", Bytes{'P', '6', ' ', '9', '9', '9', '9', '9', ' ', '9', '9', '9', '9', '9', ' ', '2', '5', '5', ' '}, "truncated"});
  for (const auto& c : cases) {
    const std::string path = TempPath(std::string("bad_") + c.name);
    WriteBytes(path, c.bytes);
    try {
      platform::ReadBitmapFile(path);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const platform::EGliskoError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
    }
  }
  // The remaining failures: a file that does not exist, an extension with no writer, a folder that
  // does not exist and a bitmap without pixels.
  EXPECT_THROW(platform::ReadBitmapFile(TempPath("missing.png")), platform::EGliskoError);
  EXPECT_THROW(platform::WriteBitmapFile(TempPath("picture.gif"), picture), platform::EGliskoError);
  EXPECT_THROW(platform::WriteBitmapFile(TempPath("nofolder/picture.png"), picture), platform::EGliskoError);
  EXPECT_THROW(platform::WriteBitmapFile(TempPath("empty.png"), TBitmap()), platform::EGliskoError);
}

}  // namespace
