// A JPEG decoded in two bands at once: every row equals djpeg's float
// decode byte for byte, for every subsampling, odd sizes, seams on and off
// iMCU rows, from the top walking the coded data or skipping, or from a
// restart marker; damaged
// files and a lower band given up still give the single decode; the sink
// hears both bands on the loading thread alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calc/decode/jpegrowsource.h"
#include "calc/pyramid/mipmapmap.h"
#include "jpeg_fixture.h"
#include "levelcheck.h"
#include "testhelpers.h"

namespace {

using jpegfixture::EncodeJpeg;
using jpegfixture::Grey;
using jpegfixture::Spec;
using jpegfixture::TJpegSpec;
using TBands = TJpegRowSource::TBands;
using testhelpers::Pixels;

// djpeg's float decode of data as blue, green, red rows without padding
// (grey repeated in all three), empty when djpeg fails.
std::vector<uint8_t> Djpeg(const std::vector<uint8_t>& data) {
  const std::string in = testhelpers::ScratchFile("JpegSplitTest", "in.jpg");
  const std::string out = testhelpers::ScratchFile("JpegSplitTest", "out.pnm");
  jpegfixture::WriteFile(in, data);
  const std::string command = "djpeg -dct float -outfile '" + out + "' '" + in + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  // Exit status 2 is djpeg's "finished with warnings" (a damaged file).
  if (status == -1 || !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) {
    ADD_FAILURE() << "djpeg failed (is libjpeg-turbo-progs installed?): " << command;
    return {};
  }
  const std::string pnm = testhelpers::ReadBytes(out);
  char kind = 0;
  int width = 0, height = 0, maxval = 0, header = 0;
  if (std::sscanf(pnm.c_str(), "P%c %d %d %d%n", &kind, &width, &height, &maxval, &header) != 4) return {};
  const size_t channels = kind == '6' ? 3 : 1;
  const auto* p = reinterpret_cast<const uint8_t*>(pnm.data()) + header + 1;  // one white-space byte after maxval
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i, p += channels) {
    for (int ch = 0; ch < 3; ++ch) bgr[i * 3 + ch] = channels == 3 ? p[2 - ch] : p[0];
  }
  return bgr;
}

TJpegSpec WithRestarts(TJpegSpec spec, int rows, unsigned mcus = 0) {
  spec.RestartRows = rows;
  spec.RestartMcus = mcus;
  return spec;
}

// Builds a pyramid from source split at seam, as the loader does, the lower
// band skipping or walking one iMCU row at a time (as a large image's skips
// end at many iMCU rows).
void Build(TMipMapMap& map, TJpegRowSource& source, int seam, bool fromRestarts = true, bool walk = true) {
  TJpegRowSource::TSplitRule rule;
  rule.SeamRow = seam;
  rule.FromRestarts = fromRestarts;
  rule.Walk = walk;
  rule.SkipPixels = 1;
  source.SetSplitRule(rule);
  ASSERT_TRUE(map.Build(source));
}

// A smooth picture: optimised tables made for it lack many codes.
TJpegSpec Smooth(TJpegSpec spec) {
  spec.OptimizeCoding = true;
  spec.Sample = [](int x, int y, int ch) { return static_cast<uint8_t>(40 + (x / 9 + y / 7 + ch * 30) % 150); };
  return spec;
}

// One flat colour, its tables optimised: every block is its DC alone.
TJpegSpec Flat(TJpegSpec spec) {
  spec.OptimizeCoding = true;
  spec.Sample = [](int, int, int ch) { return static_cast<uint8_t>(200 - ch * 70); };
  return spec;
}

TEST(JpegSplitTest, TwoBandsEqualDjpegByteForByte) {
  // Each case twice: the lower band walking the coded data where it can
  // (Expected), and skipping with libjpeg instead.
  struct TCase {
    const char* Name;
    TJpegSpec Spec;
    int Seam;           // level-0 row
    bool FromRestarts;  // may start at a restart marker
    TBands Expected;    // walking where it can
  };
  const TJpegSpec restartRows = WithRestarts(Spec(301, 259, 2, 2), 1);
  const TCase cases[] = {
      {"4:2:0 seam on an iMCU row", Spec(301, 259, 2, 2), 128, true, TBands::Walked},
      {"4:2:0 seam off an iMCU row", Spec(301, 259, 2, 2), 37, true, TBands::Walked},
      // The check rows begin in the first iMCU row: nothing to walk past.
      {"4:2:0 seam at the first row", Spec(64, 48, 2, 2), 1, true, TBands::Skipped},
      {"4:2:0 seam at the last row", Spec(64, 49, 2, 2), 48, true, TBands::Walked},
      {"4:2:2", Spec(203, 117, 2, 1), 61, true, TBands::Walked},
      {"4:4:0", Spec(150, 190, 1, 2), 97, true, TBands::Walked},
      {"4:4:4", Spec(77, 99, 1, 1), 50, true, TBands::Walked},
      {"grey, seam in the second iMCU row", Grey(90, 131), 9, true, TBands::Skipped},
      {"grey", Grey(90, 131), 70, true, TBands::Walked},
      {"4:2:0, tables optimised", Smooth(Spec(301, 259, 2, 2)), 128, true, TBands::Walked},
      {"grey, tables optimised", Smooth(Grey(90, 131)), 41, true, TBands::Walked},
      // No AC code but the end of block: at some rows (here the one above
      // the check rows) the made-up row cannot be made as long as it must
      // be, and the band skips instead; at others it walks.
      {"4:2:0 flat, tables optimised", Flat(Spec(301, 259, 2, 2)), 112, true, TBands::Skipped},
      {"4:2:0 flat, tables optimised, another seam", Flat(Spec(301, 259, 2, 2)), 128, true, TBands::Walked},
      {"4:2:0 restart every MCU row", restartRows, 128, true, TBands::Restarted},
      {"4:2:0 restart every MCU row, seam mid-row", restartRows, 200, true, TBands::Restarted},
      {"4:2:0 restart markers not used", restartRows, 128, false, TBands::Skipped},
      {"4:2:0 restart every 5 MCUs, off the rows", WithRestarts(Spec(301, 259, 2, 2), 0, 5), 200, true,
       TBands::Restarted},
      {"4:2:0 no restart marker at an iMCU row near the seam", WithRestarts(Spec(301, 259, 2, 2), 0, 5), 40, true,
       TBands::Skipped},
      {"4:2:2 restart every MCU row", WithRestarts(Spec(203, 117, 2, 1), 1), 64, true, TBands::Restarted},
      {"4:4:0 restart every MCU row", WithRestarts(Spec(150, 190, 1, 2), 1), 96, true, TBands::Restarted},
      {"4:4:4 restart every MCU row", WithRestarts(Spec(77, 99, 1, 1), 1), 50, true, TBands::Restarted},
      {"grey restart every two MCU rows", WithRestarts(Grey(90, 131), 2), 73, true, TBands::Restarted},
  };
  for (const auto& c : cases) {
    const auto data = EncodeJpeg(c.Spec);
    const auto expected = Djpeg(data);
    for (bool walk : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (walk ? ", walking" : ", skipping"));
      TJpegRowSource source(data.data(), data.size());
      TMipMapMap map;
      Build(map, source, c.Seam, c.FromRestarts, walk);
      EXPECT_EQ(source.LastBands(), walk || c.Expected != TBands::Walked ? c.Expected : TBands::Skipped);
      EXPECT_EQ(source.LastSeam(), c.Seam);
      EXPECT_TRUE(Pixels(map.Level(0)) == expected);
      levelcheck::ExpectLevelsAreHalvings(map);
    }
  }
}

TEST(JpegSplitTest, FromAFileAsFromMemory) {
  // The lower band reads the file by offset, beside the upper band's stream.
  const std::string path = testhelpers::ScratchFile("JpegSplitTest", "file.jpg");
  for (bool restarts : {false, true}) {
    SCOPED_TRACE(restarts ? "restart markers" : "none");
    const auto data = EncodeJpeg(WithRestarts(Spec(333, 270, 2, 2), restarts ? 1 : 0));
    jpegfixture::WriteFile(path, data);
    TJpegRowSource source(path);
    TMipMapMap map;
    Build(map, source, 160);
    EXPECT_EQ(source.LastBands(), restarts ? TBands::Restarted : TBands::Walked);
    EXPECT_TRUE(Pixels(map.Level(0)) == Djpeg(data));
  }
}

// The bytes of the restart markers of a JPEG's scan, in order.
std::vector<size_t> RestartMarkers(const std::vector<uint8_t>& data) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0xFF && data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7) at.push_back(i);
  }
  return at;
}

TEST(JpegSplitTest, DamagedFilesDecodeAsOneDecodeWould) {
  // A restart marker above the seam renumbered, or one taken out: the lower
  // band cannot trust the count and skips from the top instead; renumbered
  // below the seam, it is resynchronised as one decode does. A file cut
  // short: the rows past its end come out as djpeg's do, on either side of
  // the seam. A marker in the coded data above the seam stops the walk, and
  // the band skips from the top as libjpeg reads it.
  const auto whole = EncodeJpeg(WithRestarts(Spec(301, 259, 2, 2), 1));
  const auto markers = RestartMarkers(whole);
  ASSERT_GT(markers.size(), 10u);
  auto renumbered = whole;
  renumbered[markers[3] + 1] = static_cast<uint8_t>(0xD0 + (renumbered[markers[3] + 1] - 0xD0 + 2) % 8);
  // Below the seam, the band's decoder must take it as the whole file's does.
  auto renumberedBelow = whole;
  renumberedBelow[markers[12] + 1] = static_cast<uint8_t>(0xD0 + (renumberedBelow[markers[12] + 1] - 0xD0 + 2) % 8);
  auto missing = whole;
  missing.erase(missing.begin() + static_cast<long>(markers[3]), missing.begin() + static_cast<long>(markers[3]) + 2);
  auto shortAbove = whole;
  shortAbove.resize(whole.size() / 3);
  auto shortBelow = whole;
  shortBelow.resize(whole.size() * 5 / 6);
  const auto plain = EncodeJpeg(Spec(301, 259, 2, 2));
  auto plainShort = plain;
  plainShort.resize(plain.size() / 2);
  auto plainShortBelow = plain;
  plainShortBelow.resize(plain.size() * 5 / 6);
  auto plainMarker = plain;
  const std::vector<uint8_t> restartMarker = {0xFF, 0xD3};
  plainMarker.insert(plainMarker.begin() + static_cast<long>(plain.size() / 4), restartMarker.begin(),
                     restartMarker.end());
  struct TCase {
    const char* Name;
    const std::vector<uint8_t>* Data;
    TBands Expected;
  };
  const TCase cases[] = {
      {"restart marker renumbered", &renumbered, TBands::Skipped},
      {"restart marker missing", &missing, TBands::Skipped},
      {"restart marker renumbered below the seam", &renumberedBelow, TBands::Restarted},
      {"cut short above the seam", &shortAbove, TBands::Skipped},
      {"cut short below the seam", &shortBelow, TBands::Restarted},
      {"no restart markers, cut short", &plainShort, TBands::Skipped},
      {"no restart markers, cut short below the seam", &plainShortBelow, TBands::Walked},
      {"a marker in the coded data above the seam", &plainMarker, TBands::Skipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TJpegRowSource source(c.Data->data(), c.Data->size());
    TMipMapMap map;
    Build(map, source, 160);
    EXPECT_EQ(source.LastBands(), c.Expected);
    EXPECT_TRUE(Pixels(map.Level(0)) == Djpeg(*c.Data));
    levelcheck::ExpectLevelsAreHalvings(map);
    // The damage is told as one decode tells it, whichever band met it.
    TJpegRowSource single(c.Data->data(), c.Data->size());
    TMipMapMap alone;
    ASSERT_TRUE(alone.Build(single));
    ASSERT_EQ(single.LastBands(), TBands::One);
    EXPECT_FALSE(single.Damage().empty());
    EXPECT_EQ(source.Damage(), single.Damage());
  }
}

// Records what a source tells, and on which thread: the bands' calls may
// come at the same time.
class TRecordingSink : public IRowSink {
 public:
  void RowsWritten(int rows) override {
    std::lock_guard<std::mutex> lock(Mutex);
    TopThreads.push_back(std::this_thread::get_id());
    Top.push_back(rows);
    if (CancelAfter > 0 && rows >= CancelAfter) Cancel = true;
  }
  void TwoBandsStarting() override {
    std::lock_guard<std::mutex> lock(Mutex);
    TwoBandsThreads.push_back(std::this_thread::get_id());
    TwoBandsBeforeLower = LowerEnd.empty();
  }
  void LowerRowsWritten(int first, int end) override {
    std::lock_guard<std::mutex> lock(Mutex);
    LowerThreads.push_back(std::this_thread::get_id());
    LowerFirst.push_back(first);
    LowerEnd.push_back(end);
  }
  bool Cancelled() const override { return Cancel; }

  std::mutex Mutex;
  std::vector<std::thread::id> TopThreads, TwoBandsThreads, LowerThreads;
  std::vector<int> Top, LowerFirst, LowerEnd;
  bool TwoBandsBeforeLower = false;  // TwoBandsStarting came before any lower band's rows
  int CancelAfter = 0;  // level-0 rows; 0: never
  std::atomic<bool> Cancel = false;
};

bool Rising(const std::vector<int>& values) {
  for (size_t i = 1; i < values.size(); ++i) {
    if (values[i] <= values[i - 1]) return false;
  }
  return true;
}

// Sets source to split by rule and reads its header.
TImageHeader ReadHeaderSplit(TJpegRowSource& source, const TJpegRowSource::TSplitRule& rule) {
  source.SetSplitRule(rule);
  return source.ReadHeader();
}

// The rows of source, whose header was read, in a fresh level 0, told to
// sink as they come.
platform::TBitmap ReadAllRows(TJpegRowSource& source, const TImageHeader& header, IRowSink& sink) {
  platform::TBitmap level0(header.Width, header.Height);
  source.ReadRows(level0, uint64_t{1} << 30, sink);
  return level0;
}

// Flips a bit of the frame's width, as a file changed under a source after
// its header was read.
void ChangeFrameWidth(std::vector<uint8_t>& data) {
  const size_t frame = jpegfixture::FrameHeader(data);
  ASSERT_NE(frame, 0u) << "no baseline frame header";
  data[frame + 8] ^= 1;
}

TEST(JpegSplitTest, SinkHearsEachBandOnItsOwnThread) {
  const auto data = EncodeJpeg(WithRestarts(Spec(640, 900, 2, 2), 1));
  for (bool restarts : {false, true}) {
    SCOPED_TRACE(restarts ? "from a restart marker" : "skipping");
    TJpegRowSource source(data.data(), data.size());
    const TImageHeader header = ReadHeaderSplit(source, {.SeamRow = 512, .FromRestarts = restarts});
    TRecordingSink sink;
    const platform::TBitmap level0 = ReadAllRows(source, header, sink);
    // The rows from the top on the loading thread; the lower band's, told
    // to come first, on one thread of its own.
    for (const auto& id : sink.TopThreads) ASSERT_EQ(id, std::this_thread::get_id());
    ASSERT_EQ(sink.TwoBandsThreads.size(), 1u);
    EXPECT_EQ(sink.TwoBandsThreads[0], std::this_thread::get_id());
    EXPECT_TRUE(sink.TwoBandsBeforeLower);
    ASSERT_FALSE(sink.LowerThreads.empty());
    for (const auto& id : sink.LowerThreads) {
      EXPECT_NE(id, std::this_thread::get_id());
      EXPECT_EQ(id, sink.LowerThreads[0]);
    }
    ASSERT_FALSE(sink.Top.empty());
    EXPECT_TRUE(Rising(sink.Top));
    EXPECT_EQ(sink.Top.back(), 900);
    ASSERT_FALSE(sink.LowerEnd.empty());
    for (int first : sink.LowerFirst) EXPECT_EQ(first, 512);
    EXPECT_TRUE(Rising(sink.LowerEnd));
    EXPECT_EQ(sink.LowerEnd.back(), 900);
    // The rows from the top stop short of the seam until the bands are
    // known to agree.
    EXPECT_EQ(sink.Top[sink.Top.size() - 2], 511);
    EXPECT_TRUE(Pixels(level0) == Djpeg(data));
  }
}

TEST(JpegSplitTest, ShareOfEitherBandIsExact) {
  // The band that ends first takes over the far part of the other's rows
  // from a restart marker: of the upper band's (a share row above the
  // seam) or of the lower band's (below it); without markers, of the upper
  // band's, from a place the lower band walked. The rows equal djpeg's,
  // and the sink hears the share's rows only as the cut band's, never from
  // a thread of their own. Where the share cannot begin or is damaged, the
  // cut band decodes its rows itself.
  const auto rows = EncodeJpeg(WithRestarts(Spec(301, 259, 2, 2), 1));
  auto cutBelow = rows;
  cutBelow.resize(rows.size() * 9 / 10);
  auto renumbered = rows;
  const auto markers = RestartMarkers(rows);
  ASSERT_GT(markers.size(), 12u);
  // The marker before iMCU row 13 (rows 208 to 223), inside a share from
  // row 208, which begins at the marker before row 12.
  renumbered[markers[12] + 1] = static_cast<uint8_t>(0xD0 + (renumbered[markers[12] + 1] - 0xD0 + 2) % 8);
  const auto plain = EncodeJpeg(Spec(301, 259, 2, 2));
  struct TCase {
    const char* Name;
    const std::vector<uint8_t> Data;
    int Seam;
    int ShareRow;
    int Expected;  // LastShare
    TBands Bands = TBands::Restarted;
    bool Walk = true;
  };
  const TCase cases[] = {
      {"4:2:0, of the upper band's rows", rows, 128, 64, 64},
      {"4:2:0, of the lower band's rows", rows, 128, 208, 208},
      {"4:2:0, of the lower band's rows, off an iMCU row", rows, 128, 201, 201},
      {"4:2:0, of the upper band's rows, from its second iMCU row", rows, 128, 32, 32},
      {"4:2:2, of the lower band's rows", EncodeJpeg(WithRestarts(Spec(203, 117, 2, 1), 1)), 64, 96, 96},
      {"grey, of the upper band's rows", EncodeJpeg(WithRestarts(Grey(90, 131), 2)), 72, 40, 40},
      {"restart every 5 MCUs, of the lower band's rows", EncodeJpeg(WithRestarts(Spec(301, 259, 2, 2), 0, 5)), 128,
       208, 208},
      // No marker above the check rows: the share cannot begin.
      {"4:2:0, of the upper band's rows, the check rows in the first iMCU row", rows, 128, 16, 0},
      // Damaged: the share's decoder warns.
      {"4:2:0 cut short, of the lower band's rows", cutBelow, 128, 208, 0},
      {"a marker renumbered in the share", renumbered, 128, 208, 0},
      {"no markers, of the upper band's rows", plain, 160, 64, 64, TBands::Walked},
      {"no markers, 4:4:4, of the upper band's rows", EncodeJpeg(Spec(77, 99, 1, 1)), 64, 24, 24, TBands::Walked},
      {"no markers, of the upper band's rows, the check rows in the first iMCU row", plain, 160, 16, 0,
       TBands::Walked},
      // Nothing walked below the lower band's start.
      {"no markers, of the lower band's rows", plain, 128, 208, 0, TBands::Walked},
      {"no markers, the lower band skipping", plain, 160, 64, 0, TBands::Skipped, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TJpegRowSource source(c.Data.data(), c.Data.size());
    const TImageHeader header = ReadHeaderSplit(source, {.SeamRow = c.Seam, .Walk = c.Walk, .ShareRow = c.ShareRow});
    TRecordingSink sink;
    const platform::TBitmap level0 = ReadAllRows(source, header, sink);
    EXPECT_EQ(source.LastBands(), c.Bands);
    EXPECT_EQ(source.LastShare(), c.Expected);
    EXPECT_TRUE(Pixels(level0) == Djpeg(c.Data));
    for (const auto& id : sink.TopThreads) EXPECT_EQ(id, std::this_thread::get_id());
    for (const auto& id : sink.LowerThreads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_TRUE(Rising(sink.Top));
    EXPECT_EQ(sink.Top.back(), header.Height);
    EXPECT_TRUE(Rising(sink.LowerEnd));
    // The lower band tells its rows as far as it decoded them itself.
    const bool lowerCut = c.ShareRow > c.Seam && c.Expected > 0;
    ASSERT_FALSE(sink.LowerEnd.empty());
    EXPECT_EQ(sink.LowerEnd.back(), lowerCut ? c.ShareRow : header.Height);
    // The damage is told as one decode tells it.
    TJpegRowSource single(c.Data.data(), c.Data.size());
    TMipMapMap alone;
    ASSERT_TRUE(alone.Build(single));
    EXPECT_EQ(source.Damage(), single.Damage());
  }
}

// A sink whose band of rows from the top, or lower band, is slow to take
// them, as when another program holds that band's core.
class TSlowSink : public TRecordingSink {
 public:
  explicit TSlowSink(bool slowTop) : FSlowTop(slowTop) {}
  void RowsWritten(int rows) override {
    if (FSlowTop) std::this_thread::sleep_for(std::chrono::microseconds(300));
    TRecordingSink::RowsWritten(rows);
  }
  void LowerRowsWritten(int first, int end) override {
    if (!FSlowTop) std::this_thread::sleep_for(std::chrono::microseconds(300));
    TRecordingSink::LowerRowsWritten(first, end);
  }

 private:
  bool FSlowTop;
};

TEST(JpegSplitTest, BandThatEndsFirstTakesAShareOfTheOthersRows) {
  // One band's core is slowed: the other band, once done, takes over the
  // far part of its rows, as far as they are worth it, and every row is
  // still djpeg's.
  const auto restarts = EncodeJpeg(WithRestarts(Spec(320, 640, 2, 2), 1));
  const auto plain = EncodeJpeg(Spec(320, 640, 2, 2));
  struct TCase {
    const char* Name;
    const std::vector<uint8_t>* Data;
    bool SlowTop;
    int Seam;
  };
  const TCase cases[] = {
      {"restart markers, the upper band slowed", &restarts, true, 384},
      {"restart markers, the lower band slowed", &restarts, false, 256},
      {"no markers, the upper band slowed", &plain, true, 384},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TJpegRowSource source(c.Data->data(), c.Data->size());
    const TImageHeader header = ReadHeaderSplit(source, {.SeamRow = c.Seam, .SharePixels = 1});
    TSlowSink sink(c.SlowTop);
    const platform::TBitmap level0 = ReadAllRows(source, header, sink);
    const int share = source.LastShare();
    if (c.SlowTop) {
      EXPECT_GT(share, 0);
      EXPECT_LT(share, c.Seam);
    } else {
      EXPECT_GT(share, c.Seam);
      EXPECT_LT(share, header.Height);
      ASSERT_FALSE(sink.LowerEnd.empty());
      EXPECT_EQ(sink.LowerEnd.back(), share);
    }
    EXPECT_EQ(sink.Top.back(), header.Height);
    EXPECT_TRUE(Pixels(level0) == Djpeg(*c.Data));
  }
}

TEST(JpegSplitTest, ShareBuildsTheSamePyramid) {
  const auto restarts = EncodeJpeg(WithRestarts(Spec(333, 270, 2, 2), 1));
  const auto plain = EncodeJpeg(Spec(333, 270, 2, 2));
  struct TCase {
    const std::vector<uint8_t>* Data;
    int Share;
  };
  for (const TCase& c : {TCase{&restarts, 48}, TCase{&restarts, 224}, TCase{&plain, 48}}) {
    SCOPED_TRACE(c.Share);
    TJpegRowSource source(c.Data->data(), c.Data->size());
    source.SetSplitRule({.SeamRow = 128, .ShareRow = c.Share});
    TMipMapMap map;
    ASSERT_TRUE(map.Build(source));
    EXPECT_EQ(source.LastShare(), c.Share);
    EXPECT_TRUE(Pixels(map.Level(0)) == Djpeg(*c.Data));
    levelcheck::ExpectLevelsAreHalvings(map);
  }
}

TEST(JpegSplitTest, CancelStopsBothBands) {
  const auto data = EncodeJpeg(Spec(640, 900, 2, 2));
  TJpegRowSource source(data.data(), data.size());
  const TImageHeader header = ReadHeaderSplit(source, {.SeamRow = 512});
  TRecordingSink sink;
  sink.CancelAfter = 16;
  ReadAllRows(source, header, sink);
  // Returns at once, having joined the lower band's thread; nothing below
  // the rows told is claimed.
  ASSERT_FALSE(sink.Top.empty());
  EXPECT_LT(sink.Top.back(), 512);
  for (const auto& id : sink.TopThreads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(JpegSplitTest, LowerBandGivenUpLeavesTheUpperBandToDecodeAlone) {
  // The bytes change under the source after its header was read (here the
  // frame's width): the lower band reads a header that does not match, and
  // the upper band decodes the rest itself, as one decode would.
  auto data = EncodeJpeg(Spec(301, 259, 2, 2));
  const auto original = data;
  TJpegRowSource source(data.data(), data.size());
  const TImageHeader header = ReadHeaderSplit(source, {.SeamRow = 128});
  ChangeFrameWidth(data);
  TRecordingSink sink;
  const platform::TBitmap level0 = ReadAllRows(source, header, sink);
  EXPECT_EQ(source.LastBands(), TBands::Abandoned);
  EXPECT_EQ(sink.Top.back(), 259);
  EXPECT_TRUE(Pixels(level0) == Djpeg(original));
}

TEST(JpegSplitTest, FileCutShortWhileDecodingIsDamage) {
  // The file is mapped when its header is read; cut short before its rows
  // are, the missing bytes read as zeros and the image counts as damaged.
  const std::string path = testhelpers::ScratchFile("JpegSplitTest", "cut.jpg");
  for (int seam : {160, 0}) {
    SCOPED_TRACE(seam ? "two bands" : "one decode");
    const auto data = EncodeJpeg(Spec(333, 270, 2, 2));
    jpegfixture::WriteFile(path, data);
    TJpegRowSource source(path);
    const TImageHeader header = ReadHeaderSplit(source, {.SeamRow = seam});
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(data.size() / 3)), 0);
    TRecordingSink sink;
    ReadAllRows(source, header, sink);
    EXPECT_EQ(sink.Top.back(), 270);
    EXPECT_EQ(source.Damage(), "the file was cut short while it was read");
  }
}

TEST(JpegSplitTest, SeamChosenWhileSkippingIsExact) {
  // Without a seam set, the lower band chooses it as it walks or skips: a multiple of
  // 128 in the lower half, above the last row. Where its thread gives up
  // before choosing (here the header changes under it), the upper band goes
  // on alone.
  struct TCase {
    const char* Name;
    TJpegSpec Spec;
    bool ChangeHeader;
    bool Walk = true;
  };
  const TCase cases[] = {
      {"4:2:0", Spec(640, 900, 2, 2), false},
      {"4:4:4", Spec(320, 1000, 1, 1), false},
      {"grey", Grey(300, 1111), false},
      {"4:2:0, the lower band given up", Spec(640, 900, 2, 2), true},
      {"4:2:0, skipping with libjpeg", Spec(640, 900, 2, 2), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto data = EncodeJpeg(c.Spec);
    const auto original = data;
    TJpegRowSource source(data.data(), data.size());
    const TImageHeader header = ReadHeaderSplit(source, {.MinPixels = 0, .Walk = c.Walk});
    if (c.ChangeHeader) ChangeFrameWidth(data);
    TRecordingSink sink;
    const platform::TBitmap level0 = ReadAllRows(source, header, sink);
    EXPECT_TRUE(Pixels(level0) == Djpeg(original));
    EXPECT_EQ(sink.Top.back(), c.Spec.Height);
    if (c.ChangeHeader) {
      EXPECT_EQ(source.LastBands(), TBands::Abandoned);
      EXPECT_TRUE(sink.LowerEnd.empty());
      continue;
    }
    // A machine busy elsewhere may starve the lower band until the upper one
    // reaches it; then the split is given up, still exact.
    if (source.LastBands() != (c.Walk ? TBands::Walked : TBands::Skipped)) {
      EXPECT_EQ(source.LastBands(), TBands::Abandoned);
      continue;
    }
    const int seam = source.LastSeam();
    EXPECT_EQ(seam % 128, 0);
    EXPECT_GE(2 * seam, c.Spec.Height);
    EXPECT_LT(seam, c.Spec.Height);
    for (int first : sink.LowerFirst) EXPECT_EQ(first, seam);
    for (size_t i = 0; i + 1 < sink.Top.size(); ++i) EXPECT_LT(sink.Top[i], seam);
  }
}

TEST(JpegSplitTest, OtherFilesAndSmallImagesTakeOneDecode) {
  // Progressive and four-channel files, even when asked to split; and a
  // baseline image under the size where the split starts.
  TJpegSpec progressive = Spec(200, 300, 2, 2);
  progressive.Progressive = true;
  TJpegSpec cmyk = Spec(64, 300, 0, 0);
  cmyk.Input = JCS_CMYK;
  struct TCase {
    const char* Name;
    TJpegSpec Spec;
    int Seam;
  };
  const TCase cases[] = {
      {"progressive", progressive, 128},
      {"CMYK", cmyk, 128},
      {"small baseline at the production rule", Spec(1000, 1000, 2, 2), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto data = EncodeJpeg(c.Spec);
    TJpegRowSource source(data.data(), data.size());
    TMipMapMap map;
    Build(map, source, c.Seam);
    EXPECT_EQ(source.LastBands(), TBands::One);
    EXPECT_EQ(source.LastSeam(), c.Spec.Height);
  }
}

}  // namespace
