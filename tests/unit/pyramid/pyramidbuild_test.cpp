// Large images build their pyramid on two threads: the decoder's, and one
// that backs the levels' memory and halves rows as they arrive. These images
// are just big enough for that; the result must be the same as halving the
// finished image, and a failure must still leave the old pyramid.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <string>
#include <thread>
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

// A source whose rows a test writes by a script of its own, telling the sink
// what it likes in what order.
class TScriptedSource : public TRowSource {
 public:
  using TScript = std::function<void(TBitmap& level0, IRowSink& sink)>;
  TScriptedSource(int width, int height, TScript script) : FWidth(width), FHeight(height), FScript(std::move(script)) {}
  TImageHeader ReadHeader() override { return {FWidth, FHeight, 0}; }
  void ReadRows(TBitmap& level0, uint64_t, IRowSink& sink) override { FScript(level0, sink); }

 private:
  int FWidth, FHeight;
  TScript FScript;
};

void FillRows(TBitmap& level0, int first, int end, unsigned seed) {
  const TBitmap noise = testhelpers::Noise(level0.Width(), end - first, seed);
  for (int y = first; y < end; ++y) {
    std::copy_n(noise.ScanLine(y - first), level0.Width() * 3, level0.ScanLine(y));
  }
}

// Builds a width x height map whose lower band comes first: its rows from
// seam to the end filled with the noise of seed, and the sink told they are
// written up to row told; then rest goes on with the map being built. Once
// built, every level must be the halving of the level before it.
void BuildLowerBandFirst(int width, int height, int seam, int told, unsigned seed,
                         const std::function<void(TMipMapMap& map, TBitmap& level0, IRowSink& sink)>& rest) {
  TMipMapMap map;
  TScriptedSource source(width, height, [&](TBitmap& level0, IRowSink& sink) {
    FillRows(level0, seam, height, seed);
    sink.LowerRowsWritten(seam, told);
    rest(map, level0, sink);
  });
  ASSERT_TRUE(map.Build(source));
  levelcheck::ExpectLevelsAreHalvings(map);
}

TEST(PyramidBuildTest, LowerBandGrowsItsLevelsBeforeTheTopReachesIt) {
  // The seam at an odd row: level 1's row 18 is made of a row of each band
  // and waits for the top; every other level's rows begin where that
  // level's band does.
  constexpr int Seam = 37;
  BuildLowerBandFirst(50, 300, Seam, 200, 1, [](TMipMapMap& map, TBitmap& level0, IRowSink& sink) {
    EXPECT_TRUE(map.RowsBuilt(0, Seam, 199));
    EXPECT_FALSE(map.RowsBuilt(0, Seam - 1, Seam));
    EXPECT_FALSE(map.RowsBuilt(0, 199, 200));
    EXPECT_TRUE(map.RowsBuilt(1, 19, 99));  // level-0 rows 38 to 199
    EXPECT_FALSE(map.RowsBuilt(1, 18, 19));
    EXPECT_FALSE(map.RowsBuilt(1, 99, 100));
    EXPECT_TRUE(map.RowsBuilt(2, 10, 49));
    EXPECT_EQ(map.RowsBuiltCount(0), 200 - Seam);
    EXPECT_EQ(map.RowsReady(0), 0);
    sink.LowerRowsWritten(Seam, 300);
    FillRows(level0, 0, Seam, 2);
    sink.RowsWritten(20);
    EXPECT_TRUE(map.RowsBuilt(1, 0, 9));
    EXPECT_FALSE(map.RowsBuilt(1, 9, 10));
    sink.RowsWritten(Seam);
    // The bands have met: every row is built, the one across the seam too.
    for (int k = 0; k < TMipMapMap::LevelCount; ++k) EXPECT_EQ(map.RowsReady(k), map.Level(k).Height()) << k;
    sink.RowsWritten(300);
  });
}

TEST(PyramidBuildTest, TwoBandsOnTwoThreadsBuildTheirOwnRows) {
  // A source that decodes two bands at once tells the lower band's rows on
  // a thread of its own, at the same time as the top's; each band builds
  // the levels above its own rows, and the rows across the seam wait for
  // the bands to meet. Seams off the halving's grid and on it.
  constexpr int W = 50, H = 301;
  for (int seam : {37, 128, 250}) {
    SCOPED_TRACE(seam);
    TMipMapMap map;
    TScriptedSource source(W, H, [&](TBitmap& level0, IRowSink& sink) {
      sink.TwoBandsStarting();
      std::thread lower([&] {
        for (int end = seam; end < H;) {
          const int next = std::min(H, end + 3);
          FillRows(level0, end, next, 7);
          sink.LowerRowsWritten(seam, next);
          end = next;
        }
      });
      for (int end = 0; end < seam - 1;) {
        const int next = std::min(seam - 1, end + 2);
        FillRows(level0, end, next, 8);
        sink.RowsWritten(next);
        end = next;
      }
      lower.join();
      const int lowerFirst1 = (seam + 1) / 2;  // level 1's first row made wholly of the lower band's
      EXPECT_TRUE(map.RowsBuilt(1, 0, (seam - 1) / 2 - 1));
      EXPECT_TRUE(map.RowsBuilt(1, lowerFirst1, H / 2 - 1));
      EXPECT_FALSE(map.RowsBuilt(1, lowerFirst1 - 1, lowerFirst1 - 1));
      FillRows(level0, seam - 1, seam, 9);
      sink.RowsWritten(H);
    });
    ASSERT_TRUE(map.Build(source));
    levelcheck::ExpectLevelsAreHalvings(map);
  }
}

TEST(PyramidBuildTest, DroppedLowerBandIsBuiltAgainFromTheTop) {
  // The rows of a dropped band are written again with other pixels; no level
  // may keep a row halved from the old ones.
  constexpr int Seam = 128;
  BuildLowerBandFirst(40, 301, Seam, 301, 3, [](TMipMapMap& map, TBitmap& level0, IRowSink& sink) {
    FillRows(level0, 0, Seam, 4);
    sink.RowsWritten(Seam - 1);
    sink.LowerRowsWritten(Seam, Seam);
    EXPECT_FALSE(map.RowsBuilt(0, Seam, Seam + 1));
    EXPECT_FALSE(map.RowsBuilt(1, Seam / 2, Seam / 2 + 1));
    FillRows(level0, Seam, 301, 5);
    sink.RowsWritten(301);
  });
}

}  // namespace
