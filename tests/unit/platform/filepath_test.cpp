/*
 * Checks the path helpers with literal paths and with real files in a scratch folder. The tests
 * that touch the disk create files between one expectation and the next, so each expectation holds
 * only at its place in the sequence. Each of those tests removes its folder as its last step.
 */
#include "platform/filepath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testhelpers.h"

namespace {

namespace fs = std::filesystem;

TEST(FileExists, IsFalseForFolders) {
  const fs::path dir = testhelpers::ScratchDir("fileexists");
  fs::create_directories(dir);
  const auto Path = [&](const char* name) { return (dir / name).string(); };
  std::ofstream(Path("a.jpg")) << "x";
  EXPECT_TRUE(platform::FileExists(Path("a.jpg")));
  EXPECT_FALSE(platform::FileExists(dir.string()));
  EXPECT_FALSE(platform::FileExists(Path("b.jpg")));
  EXPECT_FALSE(platform::FileExists(""));
  fs::remove_all(dir);
}

TEST(FileNames, ExtensionAndFolder) {
  struct Case {
    const char* path;
    const char* ext;
    const char* dir;
  };
  // A dot counts only after the last slash, so "/maps.d/coast" has no extension. The folder loses
  // its trailing slash except at the root, where "/coast.jpeg" gives "/".
  const Case cases[] = {
      {"/maps/coast.jpg", ".jpg", "/maps"},
      {"/maps/city.JPG", ".JPG", "/maps"},
      {"/maps.d/coast", "", "/maps.d"},
      {"archive.tar.txt", ".txt", ""},
      {"/maps/.hidden", ".hidden", "/maps"},
      {"/coast.jpeg", ".jpeg", "/"},
      {"noext", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(platform::ExtractFileDir(c.path), c.dir) << c.path;
  }
  // Formats are matched in lower case; only ASCII letters change.
  EXPECT_EQ(platform::LowerFileExt("/maps/CITY.JPG"), ".jpg");
  EXPECT_EQ(platform::LowerFileExt("/MAPS.D/coast"), "");
  // C3 9C is one non-ASCII letter in UTF-8; its bytes stay while TIF becomes tif.
  EXPECT_EQ(platform::LowerFileExt("z\xC3\x9cRICH.\xC3\x9cTIF"), ".\xC3\x9ctif");
}

// Beside the program (a build tree) first, then in share/glisko beside its
// bin folder (installed); files only.
TEST(FindProgramFile, BesideTheProgramThenInstalled) {
  const fs::path root = testhelpers::ScratchDir("programfiles");
  const std::string bin = (root / "bin").string();
  const fs::path share = root / "share" / "glisko";
  fs::create_directories(bin);
  fs::create_directories(share / "help");
  // Has to run before the files are written: the folders exist, but neither place holds the name
  // yet.
  EXPECT_EQ(platform::FindProgramFile(bin, "glisko.chm"), "");
  std::ofstream(share / "glisko.chm") << "x";
  std::ofstream(share / "help" / "index.html") << "x";
  EXPECT_EQ(platform::FindProgramFile(bin, "glisko.chm"), (share / "glisko.chm").string());
  EXPECT_EQ(platform::FindProgramFile(bin, "help/index.html"), (share / "help" / "index.html").string());
  // The installed copy still exists, so the next check shows that the one beside the program wins.
  std::ofstream(fs::path(bin) / "glisko.chm") << "x";
  EXPECT_EQ(platform::FindProgramFile(bin, "glisko.chm"), bin + "/glisko.chm");
  EXPECT_EQ(platform::FindProgramFile(bin, "help"), "");  // a folder is no file
  fs::remove_all(root);
}

}  // namespace
