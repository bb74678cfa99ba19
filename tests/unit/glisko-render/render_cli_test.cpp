// glisko-render path and check, run as a separate program on small fixtures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "calc/pyramid/pyramidcache.h"
#include "calc/flight/zelkmath.h"
#include "calc/decode/imagefile.h"
#include "vips_fixture.h"
#include "testhelpers.h"

namespace {

namespace fs = std::filesystem;
using testhelpers::WriteBytes;

// The tests call this again and again with one name and count on getting the same path back with
// the file still there, so it must not add a unique suffix or delete anything.
std::string Scratch(const std::string& name) { return testhelpers::ScratchFile("render_cli", name); }

// exitCode stays -1 when the program could not be started or its shell did not exit normally, so a
// crash cannot pass for one of the codes 0, 1 and 2 that the tests expect.
struct TRunResult {
  int exitCode = -1;
  std::vector<std::string> out;  // stdout, one entry a line
  std::string err;
};

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so each
// one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// shellPrefix runs first in the same shell (a ulimit, say).
TRunResult RunRender(const std::vector<std::string>& args, const std::string& shellPrefix = "") {
  // popen hands back stdout only, so stderr goes to a file that is read once the program has
  // ended. The name is fixed: each run overwrites the stderr of the run before, and two runs must
  // not overlap.
  const std::string errPath = Scratch("stderr.txt");
  // The prefix goes in unquoted because it is shell code, so it has to bring its own separator: ";
  // " after a command such as ulimit, a space after a variable set for this one program.
  std::string command = shellPrefix + Quote(GLISKO_RENDER);
  for (const auto& a : args) command += " " + Quote(a);
  command += " 2>" + Quote(errPath);
  TRunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  // Stdout is read to its end before pclose waits. The other way round, a program with more output
  // than the pipe holds would block on writing while the test waited for it to exit.
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  // This is the status of the shell. A program killed by a signal shows up as -1 or, if the shell
  // reports the death itself, as a code above 128.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(text);
  // getline drops the newline, so a final newline adds no empty entry, while an empty line in the
  // middle of the output is kept as one.
  for (std::string line; std::getline(lines, line);) result.out.push_back(line);
  std::ifstream err(errPath, std::ios::binary);
  result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return result;
}

// Reads one line of the path output back into numbers. strtod gives 0 for a field that is no
// number, so the header line would turn into zeros; callers skip it and check the number of
// fields.
std::vector<double> Row(const std::string& line) {
  std::vector<double> values;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) values.push_back(std::strtod(field.c_str(), nullptr));
  return values;
}

TEST(RenderPathCommand, PrintsEvenSamplesOfThePath) {
  // The first and last cases leave out both options and so pin the defaults, rho 1.5 and 100
  // samples. The third puts options before, between and after the points, and its first point
  // starts with a minus sign that must not be taken for an option.
  const struct {
    std::vector<std::string> args;
    TViewPoint start, finish;
    double rho;
    int samples;
  } cases[] = {
      {{"0,0,300", "1000,0,300"}, {0, 0, 300}, {1000, 0, 300}, 1.5, 100},
      {{"0,0,300", "5000,3000,50", "--rho", "5", "--samples", "7"}, {0, 0, 300}, {5000, 3000, 50}, 5.0, 7},
      {{"--samples", "1", "-20.5,7,1e-6", "1000,0,1e-6", "--rho", "0.1"}, {-20.5, 7, 1e-6}, {1000, 0, 1e-6}, 0.1, 1},
      {{"0,0,300", "0,0,150"}, {0, 0, 300}, {0, 0, 150}, 1.5, 100},
  };
  for (const auto& c : cases) {
    const TRunResult r = RunRender([&] {
      std::vector<std::string> all{"path"};
      all.insert(all.end(), c.args.begin(), c.args.end());
      return all;
    }());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // samples counts the steps, not the points: 7 samples give 8 rows, and the header makes 9
    // lines. The assertion also keeps r.out[i + 1] below within range.
    ASSERT_EQ(r.out.size(), static_cast<size_t>(c.samples) + 2);
    EXPECT_EQ(r.out[0], "s,x,y,altitude");
    // %.17g gives back the very doubles the path computes.
    const TZelkmath path(c.start, c.finish, c.rho);
    const double S = path.PathLength();
    for (int i = 0; i <= c.samples; ++i) {
      const std::vector<double> row = Row(r.out[i + 1]);
      ASSERT_EQ(row.size(), 4u) << r.out[i + 1];
      // The last row is compared at S itself, as S * i / samples may round to a neighbouring
      // double. The values are compared exactly, so the order of the multiplication and the
      // division matters here too.
      const double s = i == c.samples ? S : S * i / c.samples;
      const TViewPoint p = path.PointAt(s);
      EXPECT_EQ(row[0], s) << i;
      EXPECT_EQ(row[1], p.X) << i;
      EXPECT_EQ(row[2], p.Y) << i;
      EXPECT_EQ(row[3], p.Altitude) << i;
    }
  }
}

// With start equal to finish the length is 0, and the ten samples asked for collapse into the
// single point at s = 0 instead of eleven equal rows.
TEST(RenderPathCommand, EmptyPathGivesOneRow) {
  const TRunResult r = RunRender({"path", "12.5,-3,300", "12.5,-3,300", "--samples", "10"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, (std::vector<std::string>{"s,x,y,altitude", "0,12.5,-3,300"}));
}

TEST(RenderPathCommand, RefusesBadUsage) {
  // The cases run from a wrong number of points, through points with too few, too many or
  // unreadable coordinates, altitudes not above 0 and values that are not finite, to options with
  // a missing, bad or unknown name or value.
  const std::vector<std::vector<std::string>> cases = {
      {"path"},
      {"path", "0,0,300"},
      {"path", "0,0,300", "1,1,300", "2,2,300"},
      {"path", "0,0", "1,1,300"},
      {"path", "0,0,300,4", "1,1,300"},
      {"path", "a,0,300", "1,1,300"},
      {"path", "0,0,0", "1,1,300"},
      {"path", "0,0,300", "1,1,-5"},
      {"path", "0,0,nan", "1,1,300"},
      {"path", "0,inf,300", "1,1,300"},
      {"path", "0,0,300", "1,1,300", "--rho"},
      {"path", "0,0,300", "1,1,300", "--rho", "0"},
      {"path", "0,0,300", "1,1,300", "--rho", "fast"},
      {"path", "0,0,300", "1,1,300", "--samples", "0"},
      {"path", "0,0,300", "1,1,300", "--samples", "2.5"},
      {"path", "0,0,300", "1,1,300", "--samples", "-3"},
      {"path", "0,0,300", "1,1,300", "--speed", "3"},
  };
  for (const auto& args : cases) {
    const TRunResult r = RunRender(args);
    std::string what;
    for (const auto& a : args) what += a + " ";
    EXPECT_EQ(r.exitCode, 2) << what;
    // Nothing may reach stdout on bad usage, not even the header, so that a caller who redirects
    // the output does not mistake it for a path.
    EXPECT_TRUE(r.out.empty()) << what;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << what << r.err;
  }
}

TEST(RenderCheckCommand, TellsTheVerdictOfEveryLine) {
  const std::string mixed = Scratch("mixed.txt");
  WriteBytes(mixed,
             "maps/coast.jpg \r\n"
             "Harbour; 1234; 802; 300;\r\n"
             "\r\n"
             "# a comment\r\n"
             " Old Mill ; 8 8; 4010; 640; a note\n"
             "West; -5; 2; 3;\r"
             "Point; 1.5; 2; 3;\r\n"
             "Tab;\t1; 2; 3;\r\n"
             "Letters; 12a; 2; 3;\r\n"
             "Short; 1; 2; 3\r\n"
             "Empty;;800;400;\r\n"
             "Big; 1; 2; 2147483648;\r\n");
  // Lighthouse has a fifth semicolon; whatever follows the fourth is ignored, so the line is still
  // ok and the exit code stays 0.
  const std::string good = Scratch("good.txt");
  WriteBytes(good, "coast.jpg\nHarbour; 1234; 802; 300;\nLighthouse;5210;330;1200;;\n");
  // A file with just the image name and no newline at its end is complete: no city lines means
  // nothing to complain about.
  const std::string bare = Scratch("bare.txt");
  WriteBytes(bare, "coast.jpg");
  // Exit code 1 means the file was read but some line was skipped or invalid; even empty and
  // comment lines get a "skipped" verdict. A space inside a number is dropped, so "8 8" reads as
  // 88, while 2147483648 is one more than a signed 32-bit integer holds.
  const struct {
    std::string path;
    int exitCode;
    std::vector<std::string> out;
  } cases[] = {
      {mixed,
       1,
       {"image: maps/coast.jpg ", "2: ok: Harbour; 1234; 802; 300", "3: skipped: empty line",
        "4: skipped: no \";\" at all", "5: ok:  Old Mill ; 88; 4010; 640", "6: skipped: a sign in a number field",
        "7: skipped: a decimal point in a number field", "8: skipped: a tab in a number field",
        "9: skipped: a letter or other character in a number field", "10: skipped: no fourth \";\"",
        "11: invalid: '' is not a valid integer value", "12: invalid: '2147483648' is not a valid integer value"}},
      {good, 0, {"image: coast.jpg", "2: ok: Harbour; 1234; 802; 300", "3: ok: Lighthouse; 5210; 330; 1200"}},
      {bare, 0, {"image: coast.jpg"}},
  };
  for (const auto& c : cases) {
    const TRunResult r = RunRender({"check", c.path});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.path << r.err;
    EXPECT_EQ(r.out, c.out) << c.path;
  }
}

TEST(RenderCheckCommand, FailsOnFilesItCannotRead) {
  // An empty file has no first line to take the image name from, hence the message about index 0.
  const std::string empty = Scratch("empty.txt");
  WriteBytes(empty, "");
  const std::string missing = Scratch("missing.txt");
  // Clears away what an earlier run may have left; remove does not mind if there is nothing to
  // delete.
  fs::remove(missing);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"check", empty}, "List index out of bounds (0)"},
      {{"check", missing}, "Cannot open file " + missing},
      {{"check", fs::path(GLISKO_TEST_TMP).string()}, "Cannot open file "},
      {{"check"}, "usage:"},
      {{"check", empty, missing}, "usage:"},
  };
  for (const auto& c : cases) {
    const TRunResult r = RunRender(c.args);
    // 2 stands for a file that could not be read or a wrong call, as distinct from the 1 that
    // reports bad lines in a readable file.
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_TRUE(r.out.empty()) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(RenderFormats, ReadsImagesOfEveryFormatDirectlyAndThroughMapFiles) {
  const std::string tiff = Scratch("scan.tif");
  // libvips takes save options in brackets after the file name. The odd size 101 x 75 makes level
  // 1 show its rounding: halves are rounded down, to 50 x 37.
  vipsfixture::Save(vipsfixture::Pattern(101, 75, 3, VIPS_INTERPRETATION_sRGB), tiff + "[tile,bigtiff,tile-width=16,tile-height=16]");
  // Both map files name the image without a folder; it is looked up beside the map file, so all
  // three must stay in the same scratch folder.
  WriteBytes(Scratch("map.txt"), "scan.tif\nHarbour; 50; 40; 30;\n");
  WriteBytes(Scratch("map.dat"), "scan.tif\n");  // a map file by its content
  // The expected pixels come from the same library code run inside the test, so this checks that
  // the program delivers that level unchanged, not that the scaling itself is right.
  TMipMapMap expected;
  expected.LoadFromVips(tiff);
  for (const std::string& map : {tiff, Scratch("map.txt"), Scratch("map.dat")}) {
    SCOPED_TRACE(map);
    const std::string out = Scratch("level1.png");
    const TRunResult r = RunRender({"level", map, "1", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const platform::TBitmap written = platform::ReadBitmapFile(out);
    ASSERT_EQ(written.Width(), 50);
    ASSERT_EQ(written.Height(), 37);
    for (int y = 0; y < 37; ++y) {
      // Rows are compared one at a time and only over their 50 * 3 pixel bytes, so padding at the
      // end of a scan line cannot matter.
      EXPECT_EQ(std::memcmp(written.ScanLine(y), expected.Level(1).ScanLine(y), 50 * 3), 0) << y;
    }
  }
}

TEST(RenderFormats, BadFilesFailFastWithTheirMessageWithinFourGigabytes) {
  const std::string bomb = Scratch("bomb.png");
  // A PNG that claims 100000 x 100000 pixels, which at three bytes each would be 30 GB, far beyond
  // the address space allowed below.
  const std::vector<uint8_t> claim = vipsfixture::PngClaiming(100000, 100000);
  WriteBytes(bomb, std::string(claim.begin(), claim.end()));
  const std::string garbage = Scratch("garbage.png");
  std::string noise(5000, '\0');
  // Fixed arithmetic instead of a random source gives the same bytes on each run. The cast keeps
  // the low eight bits: i = 0 gives 0, and i = 1 gives 1296111 after the shift, so 0xEF.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 11);
  WriteBytes(garbage, noise);
  // The same bytes under a name without an image extension must end in the same message as
  // garbage.png.
  const std::string binary = Scratch("noise.bin");
  WriteBytes(binary, noise);
  const std::string empty = Scratch("empty.png");
  WriteBytes(empty, "");
  struct TCase {
    std::string map;
    std::string message;
  };
  std::vector<TCase> cases = {
      {garbage, garbage + " is neither an image Glisko reads nor a text map file"},
      {empty, empty + " is neither an image Glisko reads nor a text map file"},
      {binary, binary + " is neither an image Glisko reads nor a text map file"},
  };
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reserves terabytes of address space, so no limit can be
  // set; without one, a pyramid too large for memory is backed by a file on
  // disc and opens, as it should, and the bomb proves nothing here.
  const std::string limit;
#else
  // ulimit -v counts in KiB, so 4194304 is 4 GiB. It binds the shell and the program it starts,
  // not the test itself.
  const std::string limit = "ulimit -v 4194304; ";
  // The expected text stops before the number of bytes, so the test does not depend on how long
  // the fixture is.
  cases.push_back({bomb, "Cannot read image file " + bomb + ": it claims 100000 x 100000 pixels but holds only "});
#endif
  for (const auto& c : cases) {
    const TRunResult r = RunRender({"level", c.map, "0", "-o", Scratch("out.png")}, limit);
    EXPECT_EQ(r.exitCode, 2) << c.map;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Crafted files of about a hundred bytes that claim what would take
// gigabytes or minutes end at once, within a small address space, with a
// message naming the file and what it claims; a file whose data runs out
// opens as far as it goes with a warning, exits 0, and is not kept.
TEST(RenderFormats, CraftedFilesEndAtOnceAndDamagedOnesWarnAndAreNotKept) {
  // Writes the file and hands back its path, so that each table row can create its fixture and
  // name it in one expression.
  const auto write = [](const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteBytes(Scratch(name), std::string(bytes.begin(), bytes.end()));
    return Scratch(name);
  };
  const std::string tooFew = " bytes, too few for them: the file is cut short or damaged";
  // The J2K and GIF rows include the file's own length, 102 or 35 bytes, and so change with the
  // fixture builders. The tiny-tiles row is small in pixels, 65535 x 1, but with 1 x 1 tiles it
  // claims 65535 of them.
  const struct {
    std::string Map;
    std::string Message;
  } crafted[] = {
      {write("widest.j2k", vipsfixture::J2kClaiming(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX)),
       ": it claims 2147483647 x 2147483647 pixels but holds only 102" + tooFew},
      {write("huge.j2k", vipsfixture::J2kClaiming(30000, 30000, 30000, 30000)),
       ": it claims 30000 x 30000 pixels but holds only 102" + tooFew},
      {write("tiny-tiles.j2k", vipsfixture::J2kClaiming(65535, 1, 1, 1)), ": it claims 65535 tiles but holds only 102" + tooFew},
      {write("huge.gif", vipsfixture::GifClaiming(30000, 30000)), ": it claims 30000 x 30000 pixels but holds only 35" + tooFew},
      {write("one-row.png", vipsfixture::PngClaiming(30000, 30000)), ": it claims 30000 x 30000 pixels but holds only "},
  };
  // A cache folder of its own, emptied first, so that whatever is found there at the end was kept
  // by the runs of this test.
  const std::string cache = Scratch("crafted-cache");
  std::filesystem::remove_all(cache);
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit = "XDG_CACHE_HOME=" + Quote(cache) + " ";  // the sanitizer reserves terabytes of address space
#else
  // 1048576 KiB is 1 GiB. The semicolon ends the ulimit command; the assignment after it has none,
  // so it applies to the program's environment alone.
  const std::string limit = "ulimit -v 1048576; XDG_CACHE_HOME=" + Quote(cache) + " ";
#endif
  for (const auto& c : crafted) {
    SCOPED_TRACE(c.Map);
    const TRunResult r = RunRender({"level", c.Map, "0", "-o", Scratch("out.png")}, limit);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("Cannot read image file " + c.Map + c.Message), std::string::npos) << r.err;
  }
  for (const char* format : {"png", "jpg"}) {
    SCOPED_TRACE(format);
    const std::string whole = Scratch(std::string("whole.") + format);
    // Stored without compression, the PNG's bytes grow evenly with its rows, so cutting the file
    // is sure to take away pixel data.
    vipsfixture::Save(vipsfixture::Pattern(256, 256, 3, VIPS_INTERPRETATION_sRGB),
                      whole + (std::string(format) == "png" ? "[compression=0]" : ""));
    std::ifstream in(whole, std::ios::binary);
    // The extra parentheses around the first argument are needed: without them C++ reads this line
    // as the declaration of a function.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Multiplies before dividing, as 6 / 10 in integers would be 0. Six tenths keep the header, so
    // the size is still known and only the later rows are missing.
    bytes.resize(bytes.size() * 6 / 10);
    const std::string cut = Scratch(std::string("cut.") + format);
    WriteBytes(cut, bytes);
    const TRunResult r = RunRender({"level", cut, "0", "-o", Scratch("out.png")}, limit);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // libjpeg says at which row the data ended; libvips only in which strip.
    const std::string said = std::string(format) == "jpg" ? " is damaged: the image ends after " : " is damaged: ";
    EXPECT_NE(r.err.find("glisko-render: warning: The image file " + cut + said), std::string::npos) << r.err;
    std::vector<std::string> kept;
    // The folder may not exist when nothing was ever kept, and directory_iterator would throw on
    // it.
    if (std::filesystem::exists(cache + "/glisko")) {
      for (const auto& entry : std::filesystem::directory_iterator(cache + "/glisko")) kept.push_back(entry.path().string());
    }
    // Comparing with an empty list, rather than testing for emptiness, prints the paths that were
    // kept when this fails.
    EXPECT_EQ(kept, std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// Messages name the file given on the command line; a name read from a file
// is escaped; a named pipe is refused at once instead of blocking; a line
// holding a NUL is reported and the lines after it are still read.
TEST(RenderMessages, NameTheFileAndSayWhy) {
  const std::string noise = Scratch("noise");
  // The length is given because the text holds a NUL; built from the bare literal, the string
  // would end after four bytes.
  WriteBytes(noise, std::string("\x9f\x9f\x01\x02\x00\xff\x10 garbage\n", 17));
  const std::string noiseJpeg = Scratch("noise.jpg");
  WriteBytes(noiseJpeg, std::string("\x9f\x9f\x01\x02\x00\xff\x10 garbage\n", 17));
  const std::string pipe = Scratch("pipe.txt");
  // mkfifo fails if the name exists, so a pipe left by an earlier run has to go first.
  fs::remove(pipe);
  // Nobody opens this pipe for writing, so a program that simply opened it for reading would wait
  // forever and hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string binaryLine = Scratch("binary-line.txt");
  // The two high bytes are not valid UTF-8 here; the message has to show them as \xe9 and \x9f
  // instead of passing them raw to the terminal.
  WriteBytes(binaryLine, "lat\xe9in\x9f.jpg\r\n");
  const std::string pipeMap = Scratch("pipe-map.txt");
  WriteBytes(pipeMap, pipe + "\r\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"level", noise, "7", "-o", Scratch("out.png")}, noise + " is neither an image Glisko reads nor a text map file"},
      // Its name makes it a JPEG, so it fails as a damaged one, naming the file.
      {{"level", noiseJpeg, "7", "-o", Scratch("out.png")}, "JPEG error #"},
      {{"check", pipe}, "Cannot open file " + pipe + " (" + pipe + ": not a regular file (a named pipe))"},
      {{"level", binaryLine, "7", "-o", Scratch("out.png")},
       "Cannot open file " + fs::path(binaryLine).parent_path().string() + "/lat\\xe9in\\x9f.jpg (named in " + binaryLine},
      {{"level", pipeMap, "7", "-o", Scratch("out.png")},
       "Cannot open file " + pipe + " (named in " + pipeMap + ": " + pipe + ": not a regular file (a named pipe))"},
  };
  for (const auto& c : cases) {
    const TRunResult r = RunRender(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  const std::string nul = Scratch("nul.txt");
  // 50 is the exact length of the text, counting the NUL after Ghost's fourth semicolon but not
  // the one that closes the literal.
  WriteBytes(nul, std::string("coast.jpg\nGhost; 1; 2; 3;\0 rest\nHarbour; 4; 5; 6;\n", 50));
  const TRunResult r = RunRender({"check", nul});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, (std::vector<std::string>{"image: coast.jpg", "2: skipped: a NUL byte after the fourth \";\"",
                                             "3: ok: Harbour; 4; 5; 6"}));
}

// glisko-render cache lists the kept pyramids, the newest first, with their
// sizes and images and the total; --clear deletes them.
TEST(RenderCacheCommand, ListsAndClearsTheKeptPyramids) {
  const std::string dir = testhelpers::ScratchDir("render_cli.cache");
  fs::remove_all(dir);
  fs::create_directories(dir);
  // These assignments stand before the program in the same command, so the user's own cache is
  // neither listed nor cleared. The limit of 64 comes back as "limit 64.0 MiB" in the total line.
  const std::string env = "XDG_CACHE_HOME=" + Quote(dir + "/cache") + " GLISKO_CACHE_KEEP_MS=0 GLISKO_CACHE_LIMIT_MB=64 ";
  const std::string a = dir + "/a.tif", b = dir + "/b.tif";
  vipsfixture::Save(vipsfixture::Pattern(64, 48, 3, VIPS_INTERPRETATION_sRGB), a);
  vipsfixture::Save(vipsfixture::Pattern(32, 24, 3, VIPS_INTERPRETATION_sRGB), b);
  // The order matters: b is made last, so it is the newest and must be listed first.
  for (const std::string& image : {a, b}) ASSERT_EQ(RunRender({"level", image, "0", "-o", dir + "/out.ppm"}, env).exitCode, 0);

  // Builds the line expected for one image: the size of its cache file, header plus pyramid,
  // right-aligned in ten columns with one decimal, then the image's path with symbolic links
  // resolved.
  const auto size = [](const std::string& image) {
    char text[32];
    std::snprintf(text, sizeof text, "%10.1f MiB  ",
                  (TPyramidCache::HeaderBytes + TPyramidLayout::For(image.ends_with("a.tif") ? 64 : 32,
                                                                    image.ends_with("a.tif") ? 48 : 24).Bytes) /
                      1048576.0);
    return text + fs::canonical(image).string();
  };
  const TRunResult listed = RunRender({"cache"}, env);
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  ASSERT_EQ(listed.out.size(), 3u);
  EXPECT_EQ(listed.out[0], size(b));
  EXPECT_EQ(listed.out[1], size(a));
  // rfind with position 0 can match only at the very start, so this tests for a prefix; the size
  // that follows is left open.
  EXPECT_EQ(listed.out[2].rfind("2 kept pyramids, ", 0), 0u) << listed.out[2];
  EXPECT_NE(listed.out[2].find(" in " + dir + "/cache/glisko; limit 64.0 MiB"), std::string::npos) << listed.out[2];

  const TRunResult cleared = RunRender({"cache", "--clear"}, env);
  EXPECT_EQ(cleared.exitCode, 0) << cleared.err;
  ASSERT_EQ(cleared.out.size(), 3u);
  EXPECT_EQ(cleared.out[2].rfind("deleted 2 kept pyramids, ", 0), 0u) << cleared.out[2];
  // A second listing proves that the files are gone, not just reported as deleted; with none left,
  // only the total line is printed.
  EXPECT_EQ(RunRender({"cache"}, env).out,
            std::vector<std::string>{"0 kept pyramids, 0.0 MiB, in " + dir + "/cache/glisko; limit 64.0 MiB"});

  const TRunResult wrong = RunRender({"cache", "--all"}, env);
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_NE(wrong.err.find("unexpected argument '--all'"), std::string::npos) << wrong.err;
}

}  // namespace

namespace {

// glisko-render tiles: through a map file or from an image, its usage, and
// a run killed half-way.
TEST(RenderTilesCommand, PublishesTheMapsImageAndPrintsTheDescription) {
  const platform::TBitmap image = testhelpers::Noise(50, 40, 5);
  platform::WriteBitmapFile(Scratch("coast.png"), image);
  WriteBytes(Scratch("coast.txt"), "coast.png\nHarbour; 5; 5; 30;\n");
  const std::string dzi = Scratch("dzi"), iiif = Scratch("iiif");
  // Leftovers of an earlier run could satisfy the checks below or be refused as foreign files, so
  // both targets start out missing.
  fs::remove_all(dzi);
  fs::remove_all(iiif);
  TRunResult r = RunRender({"tiles", Scratch("coast.txt"), dzi, "--layout", "dzi", "--tile-size", "32"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::vector<std::string>{dzi + "/coast.dzi"});
  // The corner tile of level 0: 18 x 8 pixels of the image.
  const platform::TBitmap corner = platform::ReadBitmapFile(dzi + "/coast_files/6/1_1.png");
  ASSERT_EQ(corner.Width(), 18);
  ASSERT_EQ(corner.Height(), 8);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(std::memcmp(corner.ScanLine(y), image.ScanLine(32 + y) + 3 * 32, 18 * 3), 0);

  // Options may stand before the positional arguments, and the slash at the end of the folder must
  // not show up doubled in the path printed.
  r = RunRender({"tiles", "--id", "https://maps.example.org/coast", Scratch("coast.png"), iiif + "/", "--layout",
                 "iiif3", "--no-cache"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::vector<std::string>{iiif + "/info.json"});
  EXPECT_NE(testhelpers::ReadBytes(iiif + "/info.json").find("\"id\": \"https://maps.example.org/coast\""),
            std::string::npos);
  // The path gives region, size, rotation and quality. The image fits into one tile of the default
  // size, so a single file holds the whole 50 x 40 region.
  EXPECT_TRUE(fs::exists(iiif + "/0,0,50,40/50,40/0/default.png"));
}

TEST(RenderTilesCommand, RefusesBadUsageAndForeignFolders) {
  platform::WriteBitmapFile(Scratch("small.png"), testhelpers::Noise(20, 10, 1));
  const std::string full = Scratch("full");
  fs::create_directories(full);
  WriteBytes(full + "/letter.txt", "mine");
  const std::string out = Scratch("never");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"tiles", Scratch("small.png"), out}, "needs MAP, OUTDIR and --layout dzi|iiif3"},
      {{"tiles", Scratch("small.png"), "--layout", "dzi"}, "needs MAP, OUTDIR and --layout dzi|iiif3"},
      {{"tiles", Scratch("small.png"), out, "--layout", "google"}, "--layout must be dzi or iiif3, not 'google'"},
      {{"tiles", Scratch("small.png"), out, "--layout", "dzi", "--tile-size", "8"}, "--tile-size must be 16 to 4096"},
      {{"tiles", Scratch("small.png"), out, "--layout", "dzi", "--tile-size", "big"}, "--tile-size wants an integer"},
      {{"tiles", Scratch("small.png"), out, "--layout", "dzi", "--overlap", "1"}, "unexpected argument '--overlap'"},
      {{"tiles", Scratch("small.png"), full, "--layout", "iiif3"},
       "Cannot write the pyramid " + full + " (" + full +
           ": the folder is not empty and holds letter.txt, which is no part of a pyramid that glisko-render wrote)"},
  };
  for (const auto& c : cases) {
    const TRunResult r = RunRender(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The refusals come before any folder is created, so the target named in the failed calls must
  // not exist.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(testhelpers::ReadBytes(full + "/letter.txt"), "mine");
}

// Killed while it replaces an earlier pyramid, the folder holds the earlier
// one whole; had it finished, the new one whole: never a description whose
// tiles are missing.
TEST(RenderTilesCommand, AKilledRunLeavesAWholePyramid) {
  platform::WriteBitmapFile(Scratch("small.png"), testhelpers::Noise(20, 10, 1));
  // At 16 pixels a tile this image needs nearly twelve thousand files, which keeps the program
  // busy long enough to be killed in the middle.
  platform::WriteBitmapFile(Scratch("large.png"), testhelpers::Noise(1500, 1500, 2));
  const fs::path parent = Scratch("published");
  fs::remove_all(parent);
  fs::create_directories(parent);
  const std::string target = (parent / "map").string();
  ASSERT_EQ(RunRender({"tiles", Scratch("small.png"), target, "--layout", "dzi", "--tile-size", "16"}).exitCode, 0);
  std::set<std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(target)) before.insert(e.path().string());

  // RunRender would wait for the end and never reveal the program's process id, so it is started
  // by hand here.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(GLISKO_RENDER, GLISKO_RENDER, "tiles", Scratch("large.png").c_str(), target.c_str(), "--layout", "dzi",
          "--tile-size", "16", "--no-cache", static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit leaves without running the exit handlers or flushing the
    // buffers that the child copied from the test.
    _exit(127);
  }
  // Wait for the first tiles of the new pyramid beside the old one.
  int status = 0;
  bool finished = false;
  // Polls until the first full-size tile appears in the partial folder or the program ends. Level
  // 11 is the full size, as 2048 is the first power of two not below 1500.
  for (bool writing = false; !writing && !finished;) {
    std::error_code error;
    for (const auto& e : fs::directory_iterator(parent, error)) {
      if (e.path().filename().string().find(".partial-") != std::string::npos) {
        writing = fs::exists(e.path() / "large_files" / "11" / "0_0.png", error);
      }
    }
    // With WNOHANG waitpid returns 0 while the child runs and its id once it has ended. That call
    // also reaps it, after which the id must not be signalled or waited for again.
    finished = waitpid(child, &status, WNOHANG) == child;
  }
  if (!finished) {
    ::kill(child, SIGKILL);
    // This fills status anew. The program may have finished between the last poll and the kill, so
    // the branch below goes by status and not by finished.
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  std::set<std::string> after;
  size_t tiles = 0;
  for (const auto& e : fs::recursive_directory_iterator(target)) {
    after.insert(e.path().string());
    // The comparison counts as 0 or 1, so this adds one for each PNG.
    tiles += e.path().extension() == ".png";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    EXPECT_TRUE(fs::exists(target + "/large.dzi"));
    EXPECT_FALSE(fs::exists(target + "/small.dzi"));
    // Each level needs its side divided by 16, rounded up and squared: 1500 gives 94 and 8836
    // tiles, 750 gives 47 and 2209, 375 gives 24 and 576. From level 4 down, one tile holds the
    // whole level.
    EXPECT_EQ(tiles, 8836u + 2209 + 576 + 144 + 36 + 9 + 4 + 1 + 1 + 1 + 1 + 1);  // levels 11 down to 0
  } else {
    EXPECT_EQ(after, before);
  }
}

}  // namespace
