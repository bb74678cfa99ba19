// glisko-render's view, overview and level commands draw what the library
// draws, byte for byte, from a JPEG or a map file naming one.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "calc/mipmapmap.h"
#include "jpeg_fixture.h"
#include "scratch.h"
#include "platform/paintbox.h"

namespace {

using platform::TBitmap;

const std::string Dir = ScratchDir("render_view");

// Keeps the shell from splitting or expanding a path. Holds only for text without a single quote,
// which would end the quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs the program through the shell and waits for it, so both output files are complete when
// read. Each call overwrites them, and args reach the shell as they are, so the caller quotes its
// own paths.
TRun Render(const std::string& args) {
  const std::string out = Dir + "/stdout.txt";
  const std::string err = Dir + "/stderr.txt";
  const std::string command = Quote(GLISKO_RENDER) + " " + args + " >" + Quote(out) + " 2>" + Quote(err);
  const int raw = std::system(command.c_str());
  TRun run;
  // std::system gives a wait status, not an exit code. A command that did not exit normally
  // becomes -1, which is neither the 0 nor the 2 the tests expect.
  run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream o(out), e(err);
  run.Out.assign(std::istreambuf_iterator<char>(o), {});
  run.Err.assign(std::istreambuf_iterator<char>(e), {});
  return run;
}

// A file that cannot be opened reads as an empty string, so a picture never written comes out of
// ReadPicture as 0 x 0 without pixels.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pixel bytes in blue, green, red order without padding, from a binary PPM
// or a 24-bit BMP; width and height through the out parameters.
std::vector<uint8_t> ReadPicture(const std::string& path, int& width, int& height) {
  const std::string bytes = ReadAll(path);
  std::vector<uint8_t> out;
  width = height = 0;
  if (bytes.rfind("P6", 0) == 0) {
    size_t pos = 2;
    int fields[3] = {0, 0, 0};
    for (int& f : fields) {
      // The inner loop stops at the end of a # comment's line, which this loop then takes as white
      // space.
      while (pos < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[pos])) || bytes[pos] == '#')) {
        if (bytes[pos] == '#') {
          while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        } else {
          ++pos;
        }
      }
      while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos]))) f = f * 10 + (bytes[pos++] - '0');
    }
    ++pos;  // the single white space after the maximum value
    width = fields[0];
    height = fields[1];
    // PPM stores red first, so each triple is turned round. Bytes after the last pixel are left
    // out (50 x 30 stops at 4500); a short file gives fewer and fails the comparison.
    for (size_t i = pos; i + 2 < bytes.size() + 0 && out.size() < static_cast<size_t>(width) * height * 3; i += 3) {
      out.push_back(static_cast<uint8_t>(bytes[i + 2]));
      out.push_back(static_cast<uint8_t>(bytes[i + 1]));
      out.push_back(static_cast<uint8_t>(bytes[i]));
    }
  } else if (bytes.rfind("BM", 0) == 0 && bytes.size() >= 54) {
    const auto u32 = [&](size_t at) {
      // Lowest byte first. Going through uint8_t keeps a byte of 0x80 or more from being
      // sign-extended over the higher ones.
      return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
             static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
             static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
             static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
    };
    const uint32_t offset = u32(10);
    width = static_cast<int>(u32(18));
    // A negative height marks a BMP stored top row first. Otherwise the bottom row comes first: of
    // 30 rows, picture row 0 is file row 29.
    const int32_t h = static_cast<int32_t>(u32(22));
    height = h < 0 ? -h : h;
    // BMP rows are padded to a multiple of 4 bytes: 50 pixels take 150, and (150 + 3) & ~3 gives
    // 152.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    for (int y = 0; y < height; ++y) {
      const size_t row = h < 0 ? static_cast<size_t>(y) : static_cast<size_t>(height - 1 - y);
      const size_t at = offset + row * stride;
      // A file cut short gives no pixels at all, though width and height keep the header's values.
      if (at + static_cast<size_t>(width) * 3 > bytes.size()) return {};
      out.insert(out.end(), bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + width * 3));
    }
  }
  return out;
}

std::vector<uint8_t> Pixels(const TBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + 3 * b.Width());
  return out;
}

// One decoded map serves all tests of the process. They only paint and read from it, so none
// depends on another having run.
class RenderViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::create_directories(Dir + "/maps");
    jpegfixture::TJpegSpec spec;
    spec.Width = 64;
    spec.Height = 48;
    jpegfixture::WriteFile(Dir + "/maps/map.jpg", jpegfixture::EncodeJpeg(spec));
    // The image path is relative to the map file's folder, not to the
    // current one; a malformed line in between is skipped.
    std::ofstream(Dir + "/maps/map.txt") << "map.jpg\r\nnot a city\r\nTown; 30; 20; 40;\r\nTown; 1; 1; 10;\r\n";
    // Begins with JPEG marker bytes, so the failure test can expect the decoder's own error.
    std::ofstream(Dir + "/broken.jpg") << "\xFF\xD8\xFF\xE0 not really";
    map.LoadFromJPEG(Dir + "/maps/map.jpg");
  }

  static TMipMapMap map;
};

TMipMapMap RenderViewTest::map;

TEST_F(RenderViewTest, ViewsDrawWhatTheLibraryDraws) {
  struct TCase {
    const char* Name;
    std::string Args;
    TViewPoint View;
    int Mode;  // 0 filtered, 1 fast filtered, 2 fast plain
    const char* Extension;
  };
  // The shell joins the quoted folder and the rest of Args into one path. Town stands twice in the
  // map file, and the expected view 30, 20, 40 is that of its first line.
  const TCase cases[] = {
      {"city from the map file", "maps/map.txt --city Town", {30, 20, 40}, 0, ".ppm"},
      {"view of the JPEG", "maps/map.jpg --view 10.5,40,70", {10.5, 40, 70}, 0, ".bmp"},
      {"fast, filtered", "maps/map.jpg --view 32,24,90 --fast", {32, 24, 90}, 1, ".ppm"},
      {"fast, plain", "maps/map.txt --view 50,10,120 --fast --no-filter", {50, 10, 120}, 2, ".bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = Dir + "/view" + c.Extension;
    // Two cases share each extension, so a picture left by the earlier one could otherwise pass
    // for this run's output.
    std::filesystem::remove(out);
    const TRun run = Render("view " + Quote(Dir) + "/" + c.Args + " --size 50x30 -o " + Quote(out));
    ASSERT_EQ(run.Status, 0) << run.Err;
    platform::TPaintBox box(50, 30);
    if (c.Mode == 0) {
      map.PaintView(box, c.View);
    } else {
      map.PaintViewFast(box, c.View, c.Mode == 1);
    }
    int w, h;
    const auto picture = ReadPicture(out, w, h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(picture, Pixels(box.Surface()));
  }
}

TEST_F(RenderViewTest, OverviewWithFrameAndLevels) {
  const std::string out = Dir + "/overview.ppm";
  const TRun run = Render("overview " + Quote(Dir + "/maps/map.txt") +
                          " --width 40 --frame 32,24,20 --map-size 622x527 -o " + Quote(out));
  ASSERT_EQ(run.Status, 0) << run.Err;
  platform::TPaintBox box(40, 30);  // 48 * 40 div 64
  map.PaintOverview(box);
  // Draws into the box that already holds the overview, so the pixels compared below include the
  // frame. The rectangle it returns must be the only line the program prints.
  const platform::TRect frame = map.DrawViewFrame(box, {-1, -1, -1, -1}, {32, 24, 20}, 622, 527);
  std::ostringstream line;
  line << "frame " << frame.Left << " " << frame.Top << " " << frame.Right << " " << frame.Bottom << "\n";
  EXPECT_EQ(run.Out, line.str());
  int w, h;
  EXPECT_EQ(ReadPicture(out, w, h), Pixels(box.Surface()));
  EXPECT_EQ(h, 30);

  // The 64 x 48 image halves to 2 x 1 at level 5. Its row of 6 bytes is padded to 8 in the BMP,
  // which the 192 and 48 byte rows of levels 0 and 2 never need.
  for (int k : {0, 2, 5}) {
    SCOPED_TRACE(k);
    const std::string levelOut = Dir + "/level.bmp";
    const TRun level = Render("level " + Quote(Dir + "/maps/map.jpg") + " " + std::to_string(k) + " -o " + Quote(levelOut));
    ASSERT_EQ(level.Status, 0) << level.Err;
    EXPECT_EQ(ReadPicture(levelOut, w, h), Pixels(map.Level(k)));
    EXPECT_EQ(w, map.Level(k).Width());
  }
}

TEST_F(RenderViewTest, TimingGoesToStandardError) {
  const TRun run = Render("view " + Quote(Dir + "/maps/map.jpg") + " --size 20x20 --timing -o " + Quote(Dir + "/t.ppm"));
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Err.find("decode+levels: "), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("render: "), std::string::npos) << run.Err;
  EXPECT_EQ(run.Out, "");
}

TEST_F(RenderViewTest, FailuresExitWithTwoAndSayWhy) {
  struct TCase {
    std::string Args;
    std::string Message;
  };
  const std::string out = " -o " + Quote(Dir + "/fail.ppm");
  // Level 7 is a valid number, but 48 >> 7 is 0, so it has no pixels; level 8 is out of range and
  // gets another message. The view 1,2 lacks its third number.
  const TCase cases[] = {
      {"view " + Quote(Dir + "/maps/map.txt") + " --city Nowhere --size 10x10" + out, "No city named 'Nowhere'"},
      {"view " + Quote(Dir + "/broken.jpg") + " --size 10x10" + out, "JPEG error #"},
      {"view " + Quote(Dir + "/missing.jpg") + " --size 10x10" + out, "Cannot open file"},
      {"view " + Quote(Dir + "/maps/map.jpg") + " --size 10by10" + out, "--size"},
      {"view " + Quote(Dir + "/maps/map.jpg") + " --size 10x10 --view 1,2" + out, "--view"},
      {"level " + Quote(Dir + "/maps/map.jpg") + " 7" + out, "no pixels"},
      {"level " + Quote(Dir + "/maps/map.jpg") + " 8" + out, "0 to 7"},
      {"overview " + Quote(Dir + "/maps/map.jpg") + " --width 0" + out, "--width"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    const TRun run = Render(c.Args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
  }
}

}  // namespace
