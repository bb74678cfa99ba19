#include "platform/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/errors.h"
#include "testhelpers.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class TextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(testhelpers::ScratchDir("textfile"));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  std::string Path(const char* name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST(SplitTextLines, FollowsTheLineRules) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V lines;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", V{"a", "b"}},
      {"a\nb\n", V{"a", "b"}},
      {"a\rb\r", V{"a", "b"}},
      {"a\nb", V{"a", "b"}},               // a last line without a break still counts
      {"a\n\nb", V{"a", "", "b"}},         // an empty line in the middle stays
      {"a\r\r\nb", V{"a", "", "b"}},       // CR then CR LF: two breaks
      {"a\n\r", V{"a", ""}},               // LF then CR: two breaks, no line after the last
      {"", V{}},
      {"\r\n", V{""}},
      {std::string("a\nb\0c\nd", 7), V{"a", std::string("b\0c", 3), "d"}},  // a NUL stays in its line
      {"  padded \t\n", V{"  padded \t"}},          // nothing trimmed
      {"\xEF\xBB\xBFmap.jpg\n\xE9t\xE9", V{"\xEF\xBB\xBFmap.jpg", "\xE9t\xE9"}},  // bytes unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitTextLines(c.text), c.lines) << c.text;
}

TEST_F(TextFile, WritesCrLfAfterEveryLineAndReadsBack) {
  const std::vector<std::string> lines{"coast.jpg ", "Harbour; 1234; 802; 300;", ""};
  platform::WriteTextLines(Path("map.txt"), lines);
  EXPECT_EQ(Slurp(Path("map.txt")), "coast.jpg \r\nHarbour; 1234; 802; 300;\r\n\r\n");
  EXPECT_EQ(platform::ReadTextLines(Path("map.txt")), lines);
}

TEST_F(TextFile, ReplacesAnExistingFileAndLeavesNoTemporaryBehind) {
  Spit(Path("map.txt"), "old\n");
  chmod(Path("map.txt").c_str(), 0640);
  platform::WriteTextLines(Path("map.txt"), {"new"});
  EXPECT_EQ(Slurp(Path("map.txt")), "new\r\n");
  struct stat st{};
  ASSERT_EQ(stat(Path("map.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TextFile, AFailedWriteLeavesTheOldFileIntact) {
  Spit(Path("map.txt"), "precious\n");
  fs::create_directories(dir / "folder");
  // A folder cannot be replaced, and a file in a missing folder cannot be made.
  for (const std::string& target : {Path("folder"), Path("missing/map.txt")}) {
    try {
      platform::WriteTextLines(target, {"x"});
      ADD_FAILURE() << "no error for " << target;
    } catch (const platform::EGliskoError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file " + target);
    }
  }
  EXPECT_EQ(Slurp(Path("map.txt")), "precious\n");
}

TEST_F(TextFile, ReadErrorsNameThePath) {
  for (const std::string& target : {Path("absent.txt"), dir.string()}) {
    try {
      platform::ReadTextLines(target);
      ADD_FAILURE() << "no error for " << target;
    } catch (const platform::EGliskoError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file " + target);
    }
  }
}

TEST_F(TextFile, TextIsAnyNonEmptyFileWithoutControlCharacters) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    bool text;
  } cases[] = {
      {"coast.jpg\r\nHarbour; 1; 2; 3;\r\n", true},
      {"Z\xFCrich; 1; 2; 3;\tnote\f\v", true},  // Latin-1 and spacing controls
      {"", false},
      {"coast.jpg\0\n"s, false},
      {"\x89PNG\r\n\x1A\n", false},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / "probe").string();
    std::ofstream(path, std::ios::binary) << c.bytes;
    EXPECT_EQ(platform::IsTextFile(path), c.text) << c.bytes;
  }
  EXPECT_THROW(platform::IsTextFile((dir / "missing").string()), platform::EGliskoError);
}

}  // namespace

namespace {

// A save through a symbolic link writes the file it points at, also one that
// does not exist yet, and the link stays a link. A file with a second hard
// link is written in place, so both names show the new text.
TEST_F(TextFile, SaveFollowsLinksAndKeepsHardLinks) {
  Spit(Path("real.txt"), "old\n");
  fs::create_symlink("real.txt", dir / "link.txt");
  fs::create_symlink("new.txt", dir / "dangling.txt");
  fs::create_hard_link(dir / "real.txt", dir / "second.txt");
  platform::WriteTextLines(Path("link.txt"), {"via link"});
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(Slurp(Path("real.txt")), "via link\r\n");
  EXPECT_EQ(Slurp(Path("second.txt")), "via link\r\n");
  platform::WriteTextLines(Path("dangling.txt"), {"made"});
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.txt"));
  EXPECT_EQ(Slurp(Path("new.txt")), "made\r\n");
}

// What an ordinary user may and may not replace, in a folder they can
// write: run in a child that drops to the unprivileged "nobody".
TEST_F(TextFile, SaveKeepsOwnerModeAndRefusesWhatTheUserMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kNobody = 65534;
  fs::permissions(dir, fs::perms::all);
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::string error;  // the detail's reason; empty: saved
  };
  const Case cases[] = {
      {"root-owned.txt", 0, 0644, "Permission denied"},
      {"read-only.txt", kNobody, 0444, "Permission denied"},
      {"shared.txt", 0, 0666, ""},  // theirs to write, not theirs to own: written in place
      {"own.txt", kNobody, 0640, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Spit(Path(c.name), "old\n");
    ASSERT_EQ(::chown(Path(c.name).c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(Path(c.name).c_str(), c.mode), 0);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string result = "saved";
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        result = "setuid failed";
      } else {
        try {
          platform::WriteTextLines(Path(c.name), {"new"});
        } catch (const platform::EGliskoError& e) {
          result = std::string(e.what()) + "|" + e.Detail();
        }
      }
      (void)!::write(pipe[1], result.data(), result.size());
      ::_exit(0);
    }
    ::close(pipe[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(n));
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    struct stat st{};
    ASSERT_EQ(::stat(Path(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (c.error.empty()) {
      EXPECT_EQ(result, "saved");
      EXPECT_EQ(Slurp(Path(c.name)), "new\r\n");
    } else {
      EXPECT_EQ(result, "Cannot create file " + Path(c.name) + "|" + Path(c.name) + "\n" + c.error);
      EXPECT_EQ(Slurp(Path(c.name)), "old\n");
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);  // no temporary left
}

}  // namespace
