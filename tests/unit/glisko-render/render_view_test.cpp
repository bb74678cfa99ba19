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

#include "calc/pyramid/mipmapmap.h"
#include "jpeg_fixture.h"
#include "testhelpers.h"
#include "calc/decode/imagefile.h"
#include "platform/paintbox.h"

namespace {

using platform::TBitmap;
using testhelpers::Pixels;

// Set up before main runs, so the suite's setup and the tests can all build their paths from it.
const std::string Dir = testhelpers::ScratchDir("render_view");

// Makes one shell word of s, spaces included. s itself must not contain a single quote, which
// would end the word early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct TRun {
  // Stays -1 unless the command exited by itself, so it can't be mistaken for an exit code.
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs the program through the shell and collects what it printed. args goes into the command line
// as it stands, so callers quote their own paths. Each run overwrites the same two capture files,
// so runs must follow one another.
TRun Render(const std::string& args) {
  const std::string out = Dir + "/stdout.txt";
  const std::string err = Dir + "/stderr.txt";
  const std::string command = Quote(GLISKO_RENDER) + " " + args + " >" + Quote(out) + " 2>" + Quote(err);
  const int raw = std::system(command.c_str());
  TRun run;
  // The exit code has a meaning only after a normal exit; an end by signal gives -1, which no test
  // accepts.
  run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream o(out), e(err);
  run.Out.assign(std::istreambuf_iterator<char>(o), {});
  run.Err.assign(std::istreambuf_iterator<char>(e), {});
  return run;
}

// The pixels of a picture glisko-render wrote; width and height through the
// out parameters.
std::vector<uint8_t> ReadPicture(const std::string& path, int& width, int& height) {
  const TBitmap picture = platform::ReadBitmapFile(path);
  width = picture.Width();
  height = picture.Height();
  return Pixels(picture);
}

class RenderViewTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The tests share these files and the loaded map,
  // and write their pictures under other names.
  static void SetUpTestSuite() {
    // Has to come first: WriteFile returns silently when it cannot open its file, so a missing
    // folder would show up only later.
    std::filesystem::create_directories(Dir + "/maps");
    jpegfixture::TJpegSpec spec;
    spec.Width = 64;
    spec.Height = 48;
    jpegfixture::WriteFile(Dir + "/maps/map.jpg", jpegfixture::EncodeJpeg(spec));
    // The image path is relative to the map file's folder, not to the
    // current one; a malformed line in between is skipped.
    std::ofstream(Dir + "/maps/map.txt") << "map.jpg\r\nnot a city\r\nTown; 30; 20; 40;\r\nTown; 1; 1; 10;\r\n";
    // Starts like a JPEG and goes on as plain text, for the failure test that expects the
    // decoder's own message.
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
  // View must repeat the numbers that Args leads to. In the first row they come from the map file,
  // which lists Town twice: {30, 20, 40} is the first entry, so the first match has to win.
  const TCase cases[] = {
      {"city from the map file", "maps/map.txt --city Town", {30, 20, 40}, 0, ".ppm"},
      {"view of the JPEG", "maps/map.jpg --view 10.5,40,70", {10.5, 40, 70}, 0, ".bmp"},
      {"fast, filtered", "maps/map.jpg --view 32,24,90 --fast", {32, 24, 90}, 1, ".ppm"},
      {"fast, plain", "maps/map.txt --view 50,10,120 --fast --no-filter", {50, 10, 120}, 2, ".bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = Dir + "/view" + c.Extension;
    // Two rows share each extension. Without this, a run that wrote nothing would be judged by the
    // picture of an earlier row.
    std::filesystem::remove(out);
    // The shell joins the quoted folder and the text after it into one word, while the options in
    // Args stay unquoted and are split.
    const TRun run = Render("view " + Quote(Dir) + "/" + c.Args + " --size 50x30 -o " + Quote(out));
    ASSERT_EQ(run.Status, 0) << run.Err;
    platform::TPaintBox box(50, 30);
    if (c.Mode == 0) {
      map.PaintView(box, c.View);
    } else {
      // The last argument is true for mode 1 and false for mode 2, the row that passes
      // --no-filter.
      map.PaintViewFast(box, c.View, c.Mode == 1);
    }
    int w, h;
    const auto picture = ReadPicture(out, w, h);
    // The sizes are checked on their own because the pixel bytes alone don't say how they divide
    // into rows.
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
  // Comes after PaintOverview and before the pixel comparison, so that box has been through the
  // same two steps as the program's picture.
  const platform::TRect frame = map.DrawViewFrame(box, {-1, -1, -1, -1}, {32, 24, 20}, 622, 527);
  std::ostringstream line;
  line << "frame " << frame.Left << " " << frame.Top << " " << frame.Right << " " << frame.Bottom << "\n";
  // Compares the whole output, so nothing but the frame line may be printed.
  EXPECT_EQ(run.Out, line.str());
  int w, h;
  EXPECT_EQ(ReadPicture(out, w, h), Pixels(box.Surface()));
  EXPECT_EQ(h, 30);

  for (int k : {0, 2, 5}) {
    SCOPED_TRACE(k);
    const std::string levelOut = Dir + "/level.bmp";
    const TRun level = Render("level " + Quote(Dir + "/maps/map.jpg") + " " + std::to_string(k) + " -o " + Quote(levelOut));
    // Each pass writes the same file, so a failed run must end the test before the previous level
    // is read as this one.
    ASSERT_EQ(level.Status, 0) << level.Err;
    EXPECT_EQ(ReadPicture(levelOut, w, h), Pixels(map.Level(k)));
    EXPECT_EQ(w, map.Level(k).Width());
  }
}

TEST_F(RenderViewTest, TimingGoesToStandardError) {
  // Gives neither --view nor --city, so this also shows that a view can be drawn without them.
  const TRun run = Render("view " + Quote(Dir + "/maps/map.jpg") + " --size 20x20 --timing -o " + Quote(Dir + "/t.ppm"));
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Only the labels are looked for, since the times after them differ from run to run.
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
  // Level 7 is a valid number, but 64 pixels halved seven times come to less than one, hence "no
  // pixels"; level 8 is refused as out of range. Message is only a part of the expected text.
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
