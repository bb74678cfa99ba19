// Large images build their pyramid on two threads: the decoder's, and one
// that backs the levels' memory and halves rows as they arrive. These images
// are just big enough for that; the result must be the same as halving the
// finished image, and a failure must still leave the old pyramid.
#include <gtest/gtest.h>

#include <algorithm>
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

// Level 0 over 32 MiB, odd in both directions.
constexpr int Width = 3713;
constexpr int Height = 3099;

TJpegSpec LargeSpec(bool progressive) {
  TJpegSpec spec;
  spec.Width = Width;
  spec.Height = Height;
  spec.Progressive = progressive;
  spec.Quality = 75;
  return spec;
}


TEST(PyramidBuildTest, LargeImageLevelsEqualHalvingTheDecodedImage) {
  // Whole, and cut off two thirds of the way, where the rows the decoder
  // never delivers are black and still halved into the other levels.
  const std::vector<uint8_t> whole = EncodeJpeg(LargeSpec(false));
  std::vector<uint8_t> truncated = whole;
  truncated.resize(whole.size() * 2 / 3);
  for (const std::vector<uint8_t>* data : {&whole, static_cast<const std::vector<uint8_t>*>(&truncated)}) {
    SCOPED_TRACE(data == &whole ? "whole" : "truncated");
    TMipMapMap map;
    ASSERT_NO_THROW(map.LoadFromJPEG(data->data(), data->size()));
    ASSERT_EQ(map.ImageWidth(), Width);
    ASSERT_EQ(map.ImageHeight(), Height);
    EXPECT_TRUE(Pixels(map.Level(0)) == DecodeReference(*data).Bgr);
    levelcheck::ExpectLevelsAreHalvings(map);
  }
}

TEST(PyramidBuildTest, LargeImageFailingWhileLevelsAreBuiltKeepsThePreviousPyramid) {
  // A progressive file whose second scan header is broken fails after the
  // levels are allocated and the second thread has started.
  std::vector<uint8_t> data = EncodeJpeg(LargeSpec(true));
  int scans = 0;
  size_t second = 0;
  for (size_t i = 0; i + 4 < data.size(); ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xDA && ++scans == 2) {
      second = i;
      break;
    }
  }
  ASSERT_NE(second, 0u);
  data[second + 4] = 0;  // no components in the scan: a wrong header length

  TMipMapMap map;
  TBitmap small;
  small.SetSize(9, 7);
  map.LoadFromBitmap(small);
  try {
    map.LoadFromJPEG(data.data(), data.size());
    FAIL() << "a broken scan header loaded";
  } catch (const platform::EGliskoError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("JPEG error #", 0), 0u) << e.what();
  }
  EXPECT_EQ(map.ImageWidth(), 9);
  EXPECT_EQ(map.ImageHeight(), 7);
  EXPECT_EQ(map.Level(1).Width(), 4);
  EXPECT_TRUE(Pixels(map.Level(0)) == Pixels(small));
}

}  // namespace
