// Decoding a map's JPEG into the pyramid: level 0 as libjpeg's float decoder
// delivers it, every colour model, and every failure leaving the previous
// pyramid as it was.
#include <gtest/gtest.h>

#include <jerror.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "levelcheck.h"
#include "jpeg_fixture.h"
#include "testhelpers.h"
#include "platform/errors.h"

namespace {

using jpegfixture::DecodeReference;
using jpegfixture::EncodeJpeg;
using jpegfixture::TJpegSpec;
using platform::TBitmap;
using testhelpers::Pixels;

// Every level's size and pixels, to tell that a failed load changed nothing.
std::vector<std::vector<uint8_t>> Snapshot(const TMipMapMap& map) {
  // The sizes are appended because pixel bytes alone cannot tell a 4 x 2 level from a 2 x 4 one.
  // One byte per side is enough for the pictures compared here, none wider than 40 pixels.
  std::vector<std::vector<uint8_t>> out;
  for (int k = 0; k < TMipMapMap::LevelCount; ++k) {
    auto p = Pixels(map.Level(k));
    p.push_back(static_cast<uint8_t>(map.Level(k).Width() & 0xFF));
    p.push_back(static_cast<uint8_t>(map.Level(k).Height() & 0xFF));
    out.push_back(std::move(p));
  }
  return out;
}

// Loads from memory. Default settings apply unless a test sets a memory limit.
void Load(TMipMapMap& map, const std::vector<uint8_t>& data, const TBuildSettings& settings = {}) {
  map.LoadFromJPEG(data.data(), data.size(), settings);
}

// An empty string means that the load succeeded. Exceptions of other types are not caught and fail
// the test.
std::string ErrorOf(TMipMapMap& map, const std::vector<uint8_t>& data, const TBuildSettings& settings = {}) {
  try {
    Load(map, data, settings);
  } catch (const platform::EGliskoError& e) {
    return e.what();
  }
  return "";
}

std::string JpegError(int code) { return "JPEG error #" + std::to_string(code); }

// Sets the frame size in the first SOF marker of a JPEG.
std::vector<uint8_t> WithFrameSize(std::vector<uint8_t> data, int width, int height) {
  // The scan starts behind the two SOI bytes. After the marker come two bytes of length and one of
  // precision, then height before width, high byte first: a height of 1000 is written as 0x03,
  // 0xE8 at i + 5 and i + 6. The loop bound keeps these writes inside the data.
  for (size_t i = 2; i + 9 < data.size(); ++i) {
    if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC1 || data[i + 1] == 0xC2)) {
      data[i + 5] = static_cast<uint8_t>(height >> 8);
      data[i + 6] = static_cast<uint8_t>(height);
      data[i + 7] = static_cast<uint8_t>(width >> 8);
      data[i + 8] = static_cast<uint8_t>(width);
      return data;
    }
  }
  ADD_FAILURE() << "no SOF marker";
  return data;
}

// Holds no state; each test builds its own maps.
class JpegTest : public ::testing::Test {};

TEST_F(JpegTest, LevelZeroIsLibjpegsFloatDecodeInBlueGreenRed) {
  struct TCase {
    const char* Name;
    TJpegSpec Spec;
  };
  TJpegSpec odd;
  odd.Width = 37;
  odd.Height = 29;
  TJpegSpec progressive;
  progressive.Width = 45;
  progressive.Height = 33;
  progressive.Progressive = true;
  TJpegSpec gray;
  gray.Width = 30;
  gray.Height = 17;
  gray.Input = JCS_GRAYSCALE;
  TJpegSpec grayProgressive = gray;
  grayProgressive.Progressive = true;
  TJpegSpec noSubsampling;
  noSubsampling.Width = 24;
  noSubsampling.Height = 24;
  noSubsampling.Stored = JCS_RGB;  // stored as RGB: no colour transform, no subsampling
  const TCase cases[] = {
      {"baseline 37x29", odd},      {"progressive 45x33", progressive},   {"grayscale", gray},
      {"grayscale progressive", grayProgressive}, {"RGB stored", noSubsampling},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Map and reference decode the same encoded bytes, so the loss from compression plays no part
    // and the pixels must match exactly.
    const auto data = EncodeJpeg(c.Spec);
    const auto reference = DecodeReference(data);
    TMipMapMap map;
    Load(map, data);
    // The sizes are asserted first, as a pixel comparison between pictures of different size would
    // say little.
    ASSERT_EQ(map.ImageWidth(), c.Spec.Width);
    ASSERT_EQ(map.ImageHeight(), c.Spec.Height);
    EXPECT_EQ(Pixels(map.Level(0)), reference.Bgr);
  }
}

TEST_F(JpegTest, GrayscaleGivesThreeEqualChannels) {
  TJpegSpec spec;
  spec.Width = 20;
  spec.Height = 12;
  spec.Input = JCS_GRAYSCALE;
  TMipMapMap map;
  Load(map, EncodeJpeg(spec));
  const TBitmap& level0 = map.Level(0);
  int distinct = 0;
  for (int y = 0; y < level0.Height(); ++y) {
    for (int x = 0; x < level0.Width(); ++x) {
      const uint8_t* p = level0.ScanLine(y) + 3 * x;
      ASSERT_EQ(p[0], p[1]) << x << "," << y;
      ASSERT_EQ(p[1], p[2]) << x << "," << y;
      // Counts the pixels that differ from the top left one, adding 0 or 1 for each.
      distinct += p[0] != level0.ScanLine(0)[0];
    }
  }
  EXPECT_GT(distinct, 0);  // not a flat picture that would pass anyway
}

TEST_F(JpegTest, LevelsBuiltDuringDecodingEqualHalvingTheFinishedImage) {
  // Odd sizes at every level, and deep enough for all eight levels.
  TJpegSpec spec;
  // Halved and rounded down, 301 goes through 150, 75, 37, 18, 9 and 4 to 2, and 259 through 129,
  // 64, 32, 16, 8 and 4 to 2. Rounding up would end at 3, so the sizes checked for level 7 also
  // fix the rounding.
  spec.Width = 301;
  spec.Height = 259;
  spec.Progressive = false;
  TMipMapMap decoded;
  Load(decoded, EncodeJpeg(spec));
  levelcheck::ExpectLevelsAreHalvings(decoded);
  EXPECT_EQ(decoded.Level(7).Width(), 2);
  EXPECT_EQ(decoded.Level(7).Height(), 2);
}

TEST_F(JpegTest, FourChannelFilesBecomeColour) {
  // Flat 8 x 8 blocks at quality 100 decode within a step or two of what went
  // in; the colour conversion is what is checked, to within 3.
  struct TInk {
    uint8_t C, M, Y, K;  // as stored in the file
    uint8_t B, G, R;     // expected colour
  };
  struct TCase {
    const char* Name;
    J_COLOR_SPACE Stored;
    bool Adobe;
    std::vector<TInk> Inks;
  };
  // With an Adobe marker the inks are stored inverted: 255 is no ink.
  const std::vector<TInk> inverted = {
      {255, 255, 255, 255, 255, 255, 255},  // no ink: white
      {0, 255, 255, 255, 255, 255, 0},      // full cyan
      {255, 0, 255, 255, 255, 0, 255},      // full magenta
      {255, 255, 0, 255, 0, 255, 255},      // full yellow
      {255, 255, 255, 0, 0, 0, 0},          // full black
      {255, 255, 255, 128, 128, 128, 128},  // half black
  };
  // Without the marker 0 is no ink and 255 is full ink, so a black of 127 should give 255 - 127 =
  // 128 in all three channels.
  const std::vector<TInk> plain = {
      {0, 0, 0, 0, 255, 255, 255},
      {255, 0, 0, 0, 255, 255, 0},
      {0, 0, 0, 255, 0, 0, 0},
      {0, 0, 0, 127, 128, 128, 128},
  };
  const TCase cases[] = {
      {"CMYK with Adobe marker", JCS_CMYK, true, inverted},
      {"YCCK", JCS_YCCK, true, inverted},
      {"CMYK without Adobe marker", JCS_CMYK, false, plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TJpegSpec spec;
    // One block of 8 pixels for each ink. JPEG transforms blocks of 8 x 8 separately, so flat
    // blocks keep neighbouring inks from blurring into each other.
    spec.Width = 8 * static_cast<int>(c.Inks.size());
    spec.Height = 8;
    spec.Input = JCS_CMYK;
    spec.Stored = c.Stored;
    spec.AdobeMarker = c.Adobe;
    spec.Quality = 100;
    const auto inks = c.Inks;
    // Gives the stored value of one channel at a pixel: column 17 falls in block 17 / 8 = 2, the
    // third ink. The list is captured by value, so the function does not depend on the loop's
    // case.
    spec.Sample = [inks](int x, int, int ch) {
      const TInk& ink = inks[static_cast<size_t>(x / 8)];
      const uint8_t v[4] = {ink.C, ink.M, ink.Y, ink.K};
      return v[ch];
    };
    TMipMapMap map;
    Load(map, EncodeJpeg(spec));
    ASSERT_EQ(map.ImageWidth(), spec.Width);
    for (size_t i = 0; i < inks.size(); ++i) {
      // Samples the middle of the block: for ink 2 that is row 4, column 20, at byte 60 of the
      // scan line.
      const uint8_t* p = map.Level(0).ScanLine(4) + 3 * (8 * i + 4);
      const uint8_t want[3] = {inks[i].B, inks[i].G, inks[i].R};
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(p[ch], want[ch], 3) << "ink " << i << " channel " << ch;
    }
  }
}

TEST_F(JpegTest, FailuresReportTheDecoderCodeAndKeepThePreviousPyramid) {
  TJpegSpec spec;
  spec.Width = 40;
  spec.Height = 30;
  const auto good = EncodeJpeg(spec);
  // Start and end markers with nothing between them: a well-formed beginning, but no picture to
  // decode.
  std::vector<uint8_t> noImage(good.begin(), good.begin() + 2);  // SOI alone
  noImage.push_back(0xFF);
  noImage.push_back(0xD9);
  std::vector<uint8_t> badSof = good;
  // A frame with 0 components is refused by the decoder.
  for (size_t i = 2; i + 9 < badSof.size(); ++i) {
    if (badSof[i] == 0xFF && badSof[i + 1] == 0xC0) {
      // The component count follows the width in the frame header, nine bytes from the start of
      // the marker.
      badSof[i + 9] = 0;
      break;
    }
  }
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Data;
    std::string Message;
  };
  const TCase cases[] = {
      {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, JpegError(JERR_NO_SOI)},
      {"empty", {}, JpegError(JERR_INPUT_EMPTY)},
      {"no image after SOI", noImage, JpegError(JERR_NO_IMAGE)},
      {"zero-width frame", WithFrameSize(good, 0, 30), JpegError(JERR_EMPTY_IMAGE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMipMapMap map;
    Load(map, good);
    // Taken from a pyramid that was loaded successfully, so the comparison after the failure
    // covers real content at each level.
    const auto before = Snapshot(map);
    EXPECT_EQ(ErrorOf(map, c.Data), c.Message);
    EXPECT_EQ(Snapshot(map), before);
  }
  // A broken frame header fails with some decoder error, and nothing changes.
  TMipMapMap map;
  Load(map, good);
  const auto before = Snapshot(map);
  // Searching backwards from position 0 can match at the very start alone, so this tests the
  // prefix and leaves the error number open.
  EXPECT_EQ(ErrorOf(map, badSof).rfind("JPEG error #", 0), 0u);
  EXPECT_EQ(Snapshot(map), before);
  // An empty pyramid stays empty.
  TMipMapMap empty;
  // The failed load must not leave a size behind either: the map still reports itself empty, with
  // width 0.
  EXPECT_FALSE(ErrorOf(empty, noImage).empty());
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.ImageWidth(), 0);
}

TEST_F(JpegTest, TruncatedFileLoadsAsFarAsTheDecoderDeliversIt) {
  TJpegSpec spec;
  spec.Width = 64;
  spec.Height = 64;
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    spec.Progressive = progressive;
    auto data = EncodeJpeg(spec);
    // Keeps the first two thirds, so the headers survive and the image data breaks off. libjpeg
    // warns about such data and fills in what is missing instead of failing.
    data.resize(data.size() * 2 / 3);
    TMipMapMap map;
    ASSERT_NO_THROW(Load(map, data));
    ASSERT_EQ(map.ImageWidth(), 64);
    ASSERT_EQ(map.ImageHeight(), 64);
    // The reference decodes the same cut bytes, so the filled-in part has to match as well as the
    // part that was there.
    EXPECT_EQ(Pixels(map.Level(0)), DecodeReference(data).Bgr);
  }
}

TEST_F(JpegTest, ImpossibleSizeFailsNamingItBeforeAllocating) {
  TJpegSpec spec;
  spec.Width = 16;
  spec.Height = 16;
  // Just the frame header of this small file is patched below. The refusal therefore has to come
  // from the claimed size, as there is hardly any image data behind it.
  const auto small = EncodeJpeg(spec);
  TMipMapMap map;
  Load(map, small);
  const auto before = Snapshot(map);
  // 65000 x 65000 needs 17 GB of levels: more than this machine may give.
  EXPECT_EQ(ErrorOf(map, WithFrameSize(small, 65000, 65000)),
            "Not enough memory to open an image of 65000 x 65000 pixels");
  EXPECT_EQ(Snapshot(map), before);
  // The limit holds whatever it is set to.
  EXPECT_EQ(ErrorOf(map, WithFrameSize(small, 1000, 1000), {.MemoryLimit = 1 << 20, .Cache = nullptr}),
            "Not enough memory to open an image of 1000 x 1000 pixels");
  // Level 0 of 1000 x 1000 pixels takes 3,000,000 bytes by itself, against a limit of 1,048,576.
  // The 16 x 16 pyramid must still be there.
  EXPECT_EQ(Snapshot(map), before);
}

TEST_F(JpegTest, ProgressiveFilesCountTheDecodersWholeImageBuffer) {
  TJpegSpec spec;
  spec.Width = 256;
  spec.Height = 256;
  // Room for the finished pyramid and 4096 bytes more. A progressive file also needs its
  // coefficients held for the whole image, two bytes each: 256 * 256 * 2 = 131072 for the
  // brightness alone, far beyond the spare room.
  const TBuildSettings settings{.MemoryLimit = TMipMapMap::PyramidBytes(256, 256) + 4096, .Cache = nullptr};
  TMipMapMap map;
  EXPECT_EQ(ErrorOf(map, EncodeJpeg(spec), settings), "");
  spec.Progressive = true;
  // Same picture size and same limit as the baseline load above, so the progressive coding alone
  // causes the refusal.
  EXPECT_EQ(ErrorOf(map, EncodeJpeg(spec), settings), "Not enough memory to open an image of 256 x 256 pixels");
  // The width comes from the baseline picture loaded first, which the refused load left in place.
  EXPECT_EQ(map.ImageWidth(), 256);
}

TEST_F(JpegTest, FromFileAsFromMemory) {
  const std::string dir = GLISKO_TEST_TMP;
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/jpeg_test_file.jpg";
  TJpegSpec spec;
  spec.Width = 33;
  spec.Height = 21;
  const auto data = EncodeJpeg(spec);
  jpegfixture::WriteFile(path, data);
  TMipMapMap fromFile, fromMemory;
  fromFile.LoadFromJPEG(path);
  Load(fromMemory, data);
  // Equal snapshots mean that both ways of loading agree in the pixels of all levels, not just in
  // level 0.
  EXPECT_EQ(Snapshot(fromFile), Snapshot(fromMemory));
  const auto before = Snapshot(fromFile);
  const std::string missing = dir + "/no such file.jpg";
  try {
    fromFile.LoadFromJPEG(missing);
    ADD_FAILURE() << "no error";
  } catch (const platform::EGliskoError& e) {
    // The whole text is compared, path included, so a missing file is reported by name and not as
    // a decoder error.
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + missing);
  }
  // A file that cannot be opened counts as a failed load like the others, and the pyramid read
  // before it stays.
  EXPECT_EQ(Snapshot(fromFile), before);
}

}  // namespace
