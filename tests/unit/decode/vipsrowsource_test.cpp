// Maps in the formats libvips reads: level 0 is libvips' decode made 8-bit
// sRGB and flattened onto black, the other levels its halvings, and every
// failure leaves the previous pyramid as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "levelcheck.h"
#include "calc/decode/vipsdecoder.h"
#include "platform/errors.h"
#include "testhelpers.h"
#include "vips_fixture.h"

namespace {

using platform::EGliskoError;
using platform::TBitmap;
using vipsfixture::DecodeReference;
using vipsfixture::Pattern;
using vipsfixture::Pattern16;
using vipsfixture::Save;

using testhelpers::Pixels;

// The pattern's first three channels as blue, green, red.
std::vector<uint8_t> PatternBgr(int width, int height) {
  // Rows follow one another from the top with no padding between them, three bytes a pixel, the
  // order the tests compare with Pixels(). Pixel (0, 0) gives samples 2, 1, 0, so the pattern's
  // channel 0 ends up as red.
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int ch = 2; ch >= 0; --ch) out.push_back(vipsfixture::PatternSample(x, y, ch));
    }
  }
  return out;
}

// A path that cannot be opened gives an empty vector, not an error, so a wrong name shows up later
// as an empty image file.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, destroyed at the end of the statement. The bytes are therefore
// flushed and the file closed before a caller goes on to decode it. An existing file is replaced,
// and an empty vector leaves a file of zero bytes.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}


class VipsRowSourceTest : public ::testing::Test {
 protected:
  // A plain join, so a name may carry libvips' save options: "rgb.png[compression=1]" passes
  // through to Save with its brackets intact.
  std::string Path(const std::string& name) const { return FDir + "/" + name; }
  std::string FDir = testhelpers::ScratchDir("vips");
};

TEST_F(VipsRowSourceTest, LevelZeroIsLibvipsDecodeMadeSrgbAndFlattenedOntoBlack) {
  // Each case is saved, loaded and compared with libvips' own decode of the same file. The sizes
  // include a single pixel, a single column and a row just past 256, where halving meets its edge
  // cases.
  const struct {
    const char* file;  // name, then libvips' save options in brackets
    int width, height;
    std::function<vipsfixture::TImage(int, int)> make;
    // This is about the colours after conversion, not the codec: rgba.webp is compressed without
    // loss but is still false, because flattening its alpha changes the colours. Grey and CMYK
    // files are false because their channels are not plain RGB.
    bool lossless;  // the file keeps the pattern's colours exactly
  } cases[] = {
      {"rgb.png[compression=1]", 37, 23, [](int w, int h) { return Pattern(w, h, 3, VIPS_INTERPRETATION_sRGB); }, true},
      {"rgb16.png", 37, 23, [](int w, int h) { return Pattern16(w, h, 3, VIPS_INTERPRETATION_RGB16); }, true},
      {"grey16.tif", 37, 23, [](int w, int h) { return Pattern16(w, h, 1, VIPS_INTERPRETATION_GREY16); }, false},
      {"greyalpha.png", 37, 23, [](int w, int h) { return Pattern(w, h, 2, VIPS_INTERPRETATION_B_W); }, false},
      {"rgba.png", 37, 23, [](int w, int h) { return Pattern(w, h, 4, VIPS_INTERPRETATION_sRGB); }, false},
      {"palette.png[palette]", 37, 23, [](int w, int h) { return Pattern(w, h, 3, VIPS_INTERPRETATION_sRGB); }, false},
      {"cmyk.tif", 37, 23, [](int w, int h) { return Pattern(w, h, 4, VIPS_INTERPRETATION_CMYK); }, false},
      {"tiled.tif[tile,bigtiff,tile-width=16,tile-height=16]", 101, 75,
       [](int w, int h) { return Pattern(w, h, 3, VIPS_INTERPRETATION_sRGB); }, true},
      {"pyramid.tif[tile,pyramid,tile-width=16,tile-height=16]", 101, 75,
       [](int w, int h) { return Pattern(w, h, 3, VIPS_INTERPRETATION_sRGB); }, true},
      {"rgb.webp[lossless]", 37, 23, [](int w, int h) { return Pattern(w, h, 3, VIPS_INTERPRETATION_sRGB); }, true},
      {"rgba.webp[lossless]", 37, 23, [](int w, int h) { return Pattern(w, h, 4, VIPS_INTERPRETATION_sRGB); }, false},
      {"rgb.jp2[lossless]", 37, 23, [](int w, int h) { return Pattern(w, h, 3, VIPS_INTERPRETATION_sRGB); }, true},
      {"rgb.gif", 37, 23, [](int w, int h) { return Pattern(w, h, 3, VIPS_INTERPRETATION_sRGB); }, false},
      {"one.png", 1, 1, [](int w, int h) { return Pattern(w, h, 3, VIPS_INTERPRETATION_sRGB); }, true},
      {"column.tif", 1, 9, [](int w, int h) { return Pattern(w, h, 3, VIPS_INTERPRETATION_sRGB); }, true},
      {"row.png", 257, 2, [](int w, int h) { return Pattern(w, h, 3, VIPS_INTERPRETATION_sRGB); }, true},
  };
  for (const auto& c : cases) {
    const std::string spec = c.file;
    // Save needs the options, the loaders the bare name: "palette.png[palette]" becomes
    // "palette.png". Without a bracket find() gives npos and substr() keeps the whole name.
    const std::string name = spec.substr(0, spec.find('['));
    SCOPED_TRACE(name);
    Save(c.make(c.width, c.height), Path(spec));
    TMipMapMap map;
    // A failed assertion ends the whole test, not just this case, because the comparisons below
    // need a loaded map of the right size.
    ASSERT_NO_THROW(map.LoadFromVips(Path(name)));
    ASSERT_EQ(map.ImageWidth(), c.width);
    ASSERT_EQ(map.ImageHeight(), c.height);
    // The reference is decoded from the saved file, not taken from the pattern, so whatever the
    // format itself loses, as a palette does, is the same on both sides.
    const vipsfixture::TDecoded reference = DecodeReference(Path(name));
    EXPECT_TRUE(Pixels(map.Level(0)) == reference.Bgr);
    // A second check that does not go through libvips' decode: a mistake shared by the map and the
    // reference, such as swapped channels, would pass the comparison above but not this one.
    if (c.lossless) {
      EXPECT_TRUE(Pixels(map.Level(0)) == PatternBgr(c.width, c.height));
    }
    levelcheck::ExpectLevelsAreHalvings(map);
  }
}

TEST_F(VipsRowSourceTest, AlphaFlattensOntoBlackAndGreyGivesThreeEqualChannels) {
  Save(Pattern(11, 7, 4, VIPS_INTERPRETATION_sRGB), Path("rgba.png"));
  Save(Pattern(11, 7, 2, VIPS_INTERPRETATION_B_W), Path("greyalpha.png"));
  TMipMapMap rgba, grey;
  rgba.LoadFromVips(Path("rgba.png"));
  grey.LoadFromVips(Path("greyalpha.png"));
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 11; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // Three bytes a pixel in blue, green, red order, so pixel x = 10 starts at byte 30 of its
      // row.
      const uint8_t* p = rgba.Level(0).ScanLine(y) + 3 * x;
      const uint8_t* g = grey.Level(0).ScanLine(y) + 3 * x;
      EXPECT_TRUE(g[0] == g[1] && g[1] == g[2]);
      // The pattern's alpha follows (x + y) % 5: pixel (3, 2) has sum 5 and is clear, (4, 2) has
      // sum 6 and is opaque. The other remainders get just the check above that the grey channels
      // are equal.
      if ((x + y) % 5 == 0) {  // clear: the black outside the image
        // The bytes are added as int, so the sum cannot wrap and is zero only when all three are
        // zero.
        EXPECT_EQ(p[0] + p[1] + p[2], 0);
        EXPECT_EQ(g[0], 0);
      } else if ((x + y) % 5 == 1) {  // opaque: the colour itself
        // Index 0 is blue, the pattern's channel 2, and index 2 is red, its channel 0. The grey
        // image has its one colour in channel 0, with alpha after it.
        EXPECT_EQ(p[0], vipsfixture::PatternSample(x, y, 2));
        EXPECT_EQ(p[2], vipsfixture::PatternSample(x, y, 0));
        EXPECT_EQ(g[0], vipsfixture::PatternSample(x, y, 0));
      }
    }
  }
}

TEST_F(VipsRowSourceTest, FromMemoryAsFromFileAndDecoderChosenByNameAndContent) {
  Save(Pattern(19, 13, 3, VIPS_INTERPRETATION_sRGB), Path("map.png"));
  const std::vector<uint8_t> bytes = ReadBytes(Path("map.png"));
  // A PNG named .jpg is a JPEG by its name and fails as one; named .dat it
  // goes to libvips by its content.
  WriteBytes(Path("named.jpg"), bytes);
  // The same bytes under two names, so any difference in outcome comes from the name. LoadFromFile
  // is the call that picks a decoder; LoadFromVips goes straight to libvips.
  WriteBytes(Path("named.dat"), bytes);
  TMipMapMap fromFile, fromMemory, byContent;
  fromFile.LoadFromVips(Path("map.png"));
  fromMemory.LoadFromVips(bytes.data(), bytes.size());
  byContent.LoadFromFile(Path("named.dat"));
  EXPECT_TRUE(Pixels(fromMemory.Level(0)) == Pixels(fromFile.Level(0)));
  EXPECT_TRUE(Pixels(byContent.Level(0)) == Pixels(fromFile.Level(0)));
  try {
    byContent.LoadFromFile(Path("named.jpg"));
    FAIL() << "a PNG named .jpg loaded";
  } catch (const EGliskoError& e) {
    // rfind() starting at position 0 can match nowhere but there, so this tests how the message
    // begins. The error number after the prefix is left open.
    EXPECT_EQ(std::string(e.what()).rfind("JPEG error #", 0), 0u) << e.what();
  }
}

// Every failing file fails with its message and keeps the old pyramid.
// (glisko-render's tests run the same files under an address-space limit.)
void ExpectFailuresKeepThePyramid(const std::string& dir) {
  // Does for this free function what the fixture's Path does for the tests. The expected messages
  // are built with it too, since they quote the full path.
  const auto path = [&dir](const std::string& name) { return dir + "/" + name; };
  Save(Pattern(64, 48, 3, VIPS_INTERPRETATION_sRGB), path("whole.webp"));
  Save(Pattern(64, 48, 3, VIPS_INTERPRETATION_sRGB), path("whole.tif"));
  std::vector<uint8_t> webp = ReadBytes(path("whole.webp"));
  webp.resize(webp.size() / 2);
  WriteBytes(path("truncated.webp"), webp);
  std::vector<uint8_t> tif = ReadBytes(path("whole.tif"));
  tif.resize(tif.size() / 2);  // the directory is at the end
  WriteBytes(path("truncated.tif"), tif);
  std::vector<uint8_t> garbage(3000);
  // A fixed formula, so the same bytes come out on every run: the first three are 0, 187 and 119.
  // The file thus lacks the signature its .png name promises.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  WriteBytes(path("garbage.png"), garbage);
  WriteBytes(path("empty.png"), {});
  WriteBytes(path("bomb.png"), vipsfixture::PngClaiming(100000, 100000));
  // Files of about a hundred bytes that claim what would take gigabytes or
  // minutes: each refused before anything image-sized is allocated.
  WriteBytes(path("widest.j2k"), vipsfixture::J2kClaiming(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX));
  WriteBytes(path("huge.j2k"), vipsfixture::J2kClaiming(30000, 30000, 30000, 30000));
  // Tiles of 1 x 1 over an image of 65535 x 1: few pixels but 65535 tiles, so a limit on pixels
  // alone would let it through. The expected message speaks of tiles for this reason.
  WriteBytes(path("tiny-tiles.j2k"), vipsfixture::J2kClaiming(65535, 1, 1, 1));
  WriteBytes(path("huge.gif"), vipsfixture::GifClaiming(65535, 65535));
  WriteBytes(path("one-row.png"), vipsfixture::PngClaiming(30000, 30000));
  const std::string tooFew = " bytes, too few for them: the file is cut short or damaged";
  // Each message is the expected start of the real one. Where it ends in a space, more must
  // follow: libvips' reason, or the byte count of a file whose exact size is not pinned here.
  // missing.png is deliberately never written.
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"truncated.webp", "Cannot read image file " + path("truncated.webp") + ": "},
      {"truncated.tif", "Cannot read image file " + path("truncated.tif") + ": unknown image format"},
      {"garbage.png", "Cannot read image file " + path("garbage.png") + ": unknown image format"},
      {"empty.png", "Cannot read image file " + path("empty.png") + ": unknown image format"},
      {"missing.png", "Cannot open file " + path("missing.png")},
      {"bomb.png", "Cannot read image file " + path("bomb.png") + ": it claims 100000 x 100000 pixels but holds only "},
      {"widest.j2k", "Cannot read image file " + path("widest.j2k") + ": it claims 2147483647 x 2147483647 pixels but holds only 102" + tooFew},
      {"huge.j2k", "Cannot read image file " + path("huge.j2k") + ": it claims 30000 x 30000 pixels but holds only 102" + tooFew},
      {"tiny-tiles.j2k", "Cannot read image file " + path("tiny-tiles.j2k") + ": it claims 65535 tiles but holds only 102" + tooFew},
      {"huge.gif", "Cannot read image file " + path("huge.gif") + ": it claims 65535 x 65535 pixels but holds only 35" + tooFew},
      {"one-row.png", "Cannot read image file " + path("one-row.png") + ": it claims 30000 x 30000 pixels but holds only "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new map for each case, first filled with a small bitmap, so there is an old pyramid to
    // keep and no case depends on the one before.
    TMipMapMap map;
    TBitmap small;
    small.SetSize(9, 7);
    map.LoadFromBitmap(small);
    try {
      map.LoadFromFile(path(c.name));
      // Records the failure without returning, so the checks below and the remaining cases still
      // run.
      ADD_FAILURE() << "loaded";
    } catch (const EGliskoError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      // An expected text ending in a space must be followed by something, so the real message has
      // to be longer. For the others the bound is 0, which any message that matched already
      // exceeds.
      EXPECT_GT(message.size(), c.message.back() == ' ' ? c.message.size() : 0) << "no reason given";
    }
    EXPECT_EQ(map.ImageWidth(), 9);
    // Width 9 halves to 4, rounded down. Looking at level 1 as well shows that the smaller levels
    // survived, not just level 0.
    EXPECT_EQ(map.Level(1).Width(), 4);
    EXPECT_TRUE(Pixels(map.Level(0)) == Pixels(small));
  }
}

TEST_F(VipsRowSourceTest, DamagedEmptyAndHugeFilesFailWithTheirMessageKeepingThePyramid) {
  ExpectFailuresKeepThePyramid(FDir);
}

// A file whose data runs out or is corrupt gives the same outcome every time
// it is opened in one process: libvips once handed the second open the
// failed load of the first as a sound black image.
TEST_F(VipsRowSourceTest, ADamagedFileFailsOrWarnsAlikeEachTimeItIsOpened) {
  const struct {
    const char* Name;
    std::string Outcome;  // its start
  } cases[] = {
      // Where within its last strip the data ended libvips does not say.
      {"cut.png", "warning: The image file " + Path("cut.png") + " is damaged: "},
      {"cut.j2k", "error: Cannot read image file " + Path("cut.j2k") + ": "},
      {"cut.gif", "warning: The image file " + Path("cut.gif") + " is damaged: its data is damaged ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string whole = Path(std::string("whole-") + c.Name);
    // Stored without compression, the PNG's size follows its pixels, so a cut at six tenths falls
    // well inside the image rows. The brackets go to Save alone; the file is read back under the
    // plain name.
    Save(Pattern(256, 256, 3, VIPS_INTERPRETATION_sRGB), whole + (std::string(c.Name) == "cut.png" ? "[compression=0]" : ""));
    std::vector<uint8_t> bytes = ReadBytes(whole);
    // Multiplied before dividing, since 6 / 10 by itself is 0 in integers: 1001 bytes become 600.
    bytes.resize(bytes.size() * 6 / 10);
    WriteBytes(Path(c.Name), bytes);
    std::string outcomes[2];
    // By reference, so each pass fills its own entry. Both opens happen in one process with a new
    // map each, which leaves state kept outside the map as what could make them differ.
    for (std::string& outcome : outcomes) {
      TMipMapMap map;
      try {
        // LoadFromFile returns its warning as text. A load that reported nothing would leave just
        // "warning: ", shorter than any expected start, and so fail the comparison.
        outcome = "warning: " + map.LoadFromFile(Path(c.Name));
      } catch (const EGliskoError& e) {
        outcome = std::string("error: ") + e.what();
      }
    }
    // Where a strip ends may differ from one run to the next; the outcome not.
    EXPECT_EQ(outcomes[0].substr(0, c.Outcome.size()), c.Outcome);
    EXPECT_EQ(outcomes[1].substr(0, c.Outcome.size()), c.Outcome);
  }
}

TEST_F(VipsRowSourceTest, AFileChangedOnDiscIsReadAgain) {
  // Someone fixes a map in an editor and opens it again under its name.
  Save(Pattern(9, 5, 3, VIPS_INTERPRETATION_sRGB), Path("edited.png"));
  TMipMapMap map;
  map.LoadFromVips(Path("edited.png"));
  // Same path, width and height swapped: both images have 45 pixels, so the check on the width and
  // the comparison with the 5 x 9 pattern tell a fresh read from a remembered one.
  Save(Pattern(5, 9, 3, VIPS_INTERPRETATION_sRGB), Path("edited.png"));
  map.LoadFromVips(Path("edited.png"));
  EXPECT_EQ(map.ImageWidth(), 5);
  EXPECT_TRUE(Pixels(map.Level(0)) == PatternBgr(5, 9));
}

TEST_F(VipsRowSourceTest, TruncatedPngLoadsTheRowsItHoldsAndBlackBelow) {
  // Big enough for many compressed chunks, so half the file holds whole rows.
  Save(Pattern(256, 256, 3, VIPS_INTERPRETATION_sRGB), Path("whole.png[compression=0]"));
  std::vector<uint8_t> png = ReadBytes(Path("whole.png"));
  // A stored row takes 768 bytes of pixels and one filter byte, so half the file holds roughly 128
  // of the 256 rows.
  png.resize(png.size() / 2);
  WriteBytes(Path("truncated.png"), png);
  TMipMapMap map;
  try {
    map.LoadFromVips(Path("truncated.png"));
  } catch (const EGliskoError& e) {
    // Failing with a message is allowed too; then nothing loaded.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot read image file ", 0), 0u) << e.what();
    // This map had nothing loaded before, so keeping the previous pyramid here means staying
    // empty.
    EXPECT_TRUE(map.IsEmpty());
    return;
  }
  ASSERT_EQ(map.ImageHeight(), 256);
  const std::vector<uint8_t> pattern = PatternBgr(256, 256);
  const std::vector<uint8_t> level0 = Pixels(map.Level(0));
  // 256 * 3 * 10 = 7680 bytes, the first ten rows, far above the cut. The next check takes the
  // last ten, far below it. The rows around the cut are left unchecked, as where exactly the image
  // stops depends on the decoder.
  EXPECT_TRUE(std::equal(level0.begin(), level0.begin() + 256 * 3 * 10, pattern.begin()));
  EXPECT_TRUE(std::all_of(level0.end() - 256 * 3 * 10, level0.end(), [](uint8_t v) { return v == 0; }));
  levelcheck::ExpectLevelsAreHalvings(map);
}

TEST_F(VipsRowSourceTest, RowsArriveInOrderAndACancelStopsBetweenStrips) {
  Save(Pattern(300, 700, 3, VIPS_INTERPRETATION_sRGB), Path("tall.png"));
  platform::TVipsDecoder decoder(Path("tall.png"));
  TBitmap level0;
  // The decoder knows its size before any row is decoded. The pixels may start uninitialized
  // because a full decode writes them all, and after the cancelled one they are not looked at.
  level0.SetSizeUninitialized(decoder.Width(), decoder.Height());
  std::vector<int> reported;
  bool cancel = false;
  // The first report sets the flag that the second callback returns, so the decode must ask again
  // before its next strip. It answers a cancel with false, not with an exception.
  EXPECT_FALSE(decoder.DecodeInto(level0,
                                  [&](int rows) {
                                    reported.push_back(rows);
                                    cancel = true;
                                  },
                                  [&] { return cancel; }));
  // One report, of fewer than 700 rows, shows that the decode stopped after its first strip and
  // that this strip was not the whole image.
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_LT(reported.at(0), 700);

  // A second decoder starts again from the top. The list is emptied because both runs append to
  // it, and level0 is reused, so whatever the cancelled run left there must be overwritten.
  platform::TVipsDecoder again(Path("tall.png"));
  reported.clear();
  EXPECT_TRUE(again.DecodeInto(level0, [&](int rows) { reported.push_back(rows); }, [] { return false; }));
  // An assertion, because back() below needs a list that is not empty. More than one report also
  // shows that the image really arrives in several strips.
  ASSERT_GT(reported.size(), 1u);
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  // The reports are running totals of rows done, not strip heights, so they never fall and the
  // last equals the image height.
  EXPECT_EQ(reported.back(), 700);
  EXPECT_TRUE(Pixels(level0) == PatternBgr(300, 700));
}

}  // namespace
