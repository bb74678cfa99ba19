#include "platform/regularfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "calc/pyramid/mipmapmap.h"
#include "platform/errors.h"
#include "platform/textfile.h"
#include "testhelpers.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class RegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this process alone: ctest runs the suite's tests at once.
    dir = testhelpers::ScratchDir("regularfile_test");
    fs::create_directories(dir / "folder.jpg");
    std::ofstream(dir / "map.txt", std::ios::binary) << "coast.jpg\r\n";
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const char* name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(RegularFile, OpensAPlainFile) {
  platform::TRegularFile file(Path("map.txt"));
  EXPECT_GE(file.Fd(), 0);
  EXPECT_EQ(file.Size(), 11u);
  EXPECT_EQ(platform::TRegularFile::Problem(Path("map.txt")), "");
  std::FILE* stream = file.ReleaseStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(file.Fd(), -1);
  EXPECT_EQ(std::fgetc(stream), 'c');
  std::fclose(stream);
}

// Nothing but a regular file is read, and nothing blocks: a named pipe
// without a writer would hold open() for ever. Every reader of input files
// says why, with the file's name, as the error's detail.
TEST_F(RegularFile, RefusesEverythingElseWithoutBlocking) {
  struct Case {
    std::string path, problem;
  };
  const Case cases[] = {
      {Path("pipe.txt"), "not a regular file (a named pipe)"},
      {Path("folder.jpg"), "not a regular file (a folder)"},
      {"/dev/zero", "not a regular file (a character device)"},
      {Path("absent.jpg"), "No such file or directory"},
      {Path("map.txt") + "\0.jpg"s, "No such file or directory"},  // the NUL would cut it to map.txt
  };
  const auto readers = {
      +[](const std::string& p) { platform::TRegularFile file(p); },
      +[](const std::string& p) { platform::ReadTextLines(p); },
      +[](const std::string& p) {
        TMipMapMap map;
        map.LoadFromJPEG(p);
      },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::TRegularFile::Problem(c.path), c.problem);
    for (const auto read : readers) {
      try {
        read(c.path);
        ADD_FAILURE() << "no error";
      } catch (const platform::EGliskoError& e) {
        const std::string shown = c.path.find('\0') == std::string::npos ? c.path : Path("map.txt") + "\\x00.jpg";
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + shown);
        EXPECT_EQ(e.Detail(), shown + "\n" + c.problem);
      }
    }
  }
}

}  // namespace
