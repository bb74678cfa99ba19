/*
 * Reads and writes map files on disk and compares the results byte for byte. The first line is the
 * image path, taken as it stands; of the lines after it only valid city entries are kept, as whole
 * text and in file order. Reading accepts several kinds of line break, while writing uses CR LF
 * throughout. A save that fails must leave the earlier file unchanged and no partial file beside
 * it.
 */
#include "calc/map/mapfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "testhelpers.h"

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;
using testhelpers::ReadBytes;
using testhelpers::WriteBytes;

std::string Scratch(const std::string& name) { return testhelpers::ScratchFile("mapfile", name); }

// Turns a thrown EGliskoError into its text, so that errors can be compared like other values. An
// action that succeeds gives a text no case expects; exceptions of other types pass through and
// fail the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::EGliskoError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(MapFile, ReadsImagePathAndEntriesWhateverTheLineBreaks) {
  // The same list is expected from every case. The comment, the empty line and the entry with -1
  // are dropped, while the note behind Old Mill's last semicolon stays.
  const std::vector<std::string> entries = {"Old Mill; 88; 4010; 640; an added note", "Harbour; 1234; 802; 300;",
                                            "Lighthouse; 5210; 330; 1200;"};
  // A NUL spoils only its own line: both Ghost entries go, and Lighthouse after them is still
  // read. The byte-order mark and trailing spaces remain part of the path. The mark is a separate
  // literal because the c of "coast" would otherwise be read as another hex digit.
  const struct {
    const char* what;
    std::string bytes;
    std::string image;
  } cases[] = {
      {"CR LF", "coast.jpg\r\nOld Mill; 88; 4010; 640; an added note\r\n# a comment\r\n\r\n"
                "Harbour; 1234; 802; 300;\r\nHarbour; -1; 2; 3;\r\nLighthouse; 5210; 330; 1200;\r\n",
       "coast.jpg"},
      {"LF", "coast.jpg\nOld Mill; 88; 4010; 640; an added note\n# a comment\n\n"
             "Harbour; 1234; 802; 300;\nHarbour; -1; 2; 3;\nLighthouse; 5210; 330; 1200;\n",
       "coast.jpg"},
      {"CR", "coast.jpg\rOld Mill; 88; 4010; 640; an added note\r# a comment\r\r"
             "Harbour; 1234; 802; 300;\rHarbour; -1; 2; 3;\rLighthouse; 5210; 330; 1200;",
       "coast.jpg"},
      {"mixed, lines after a NUL are read", "coast.jpg\nOld Mill; 88; 4010; 640; an added note\r\nHarbour; 1234; 802; 300;\r"
                                            "\0Ghost; 1; 2; 3;\r\nGhost; 1; 2; 3;\0\nLighthouse; 5210; 330; 1200;\n"s,
       "coast.jpg"},
      {"byte-order mark", "\xEF\xBB\xBF" "coast.jpg\r\nOld Mill; 88; 4010; 640; an added note\r\n"
                          "Harbour; 1234; 802; 300;\r\nLighthouse; 5210; 330; 1200;\r\n",
       "\xEF\xBB\xBF" "coast.jpg"},
      {"trailing spaces", "maps/coast.jpg  \r\nOld Mill; 88; 4010; 640; an added note\r\n"
                          "Harbour; 1234; 802; 300;\r\nLighthouse; 5210; 330; 1200;",
       "maps/coast.jpg  "},
  };
  for (const auto& c : cases) {
    const std::string path = Scratch("read.txt");
    WriteBytes(path, c.bytes);
    const TMapFile file = ReadMapFile(path);
    EXPECT_EQ(file.ImagePath, c.image) << c.what;
    EXPECT_EQ(file.Entries, entries) << c.what;
  }
}

TEST(MapFile, FileWithoutEntriesHasAnEmptyList) {
  const std::string path = Scratch("bare.txt");
  // None of the later lines is an entry, the last for want of a fourth semicolon. That gives an
  // empty list and no error.
  WriteBytes(path, "coast.jpg\r\nnot an entry\r\n\r\nA; 1; 2; 3\r\n");
  const TMapFile file = ReadMapFile(path);
  EXPECT_EQ(file.ImagePath, "coast.jpg");
  EXPECT_TRUE(file.Entries.empty());
}

TEST(MapFile, SavedFileReadsBackAsWritten) {
  const std::string original = Scratch("original.txt");
  // "skip me" is gone after the save, since only the entries read are written back. Zeta stays
  // ahead of Alpha, and Alpha keeps its spacing and extra semicolons.
  WriteBytes(original, "../maps/coast.jpg \nZeta; 1; 2; 3;\nskip me\nAlpha;4;5;6;;;\r\n");
  const TMapFile file = ReadMapFile(original);
  const std::string copy = Scratch("sub/copy.txt");
  // Saving does not create folders, as the failed save into a missing one shows further down.
  fs::create_directories(fs::path(copy).parent_path());
  WriteMapFile(copy, file.ImagePath, file.Entries);
  EXPECT_EQ(ReadBytes(copy), "../maps/coast.jpg \r\nZeta; 1; 2; 3;\r\nAlpha;4;5;6;;;\r\n");
  const TMapFile again = ReadMapFile(copy);
  EXPECT_EQ(again.ImagePath, file.ImagePath);
  EXPECT_EQ(again.Entries, file.Entries);
}

TEST(MapFile, ReadingReportsFilesThatCannotBeOpened) {
  const std::string empty = Scratch("empty.txt");
  // An empty file can be opened but has no first line to take the path from, hence an index error
  // and not an open error.
  WriteBytes(empty, "");
  const std::string missing = Scratch("missing.txt");
  fs::remove(missing);
  const std::string folder = Scratch("folder.txt");
  // Linux lets a folder be opened for reading and fails only at the read, yet the message must
  // match that for a missing file.
  fs::create_directories(folder);
  const struct {
    std::string path, error;
  } cases[] = {
      {empty, "List index out of bounds (0)"},
      {missing, "Cannot open file " + missing},
      {folder, "Cannot open file " + folder},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { ReadMapFile(c.path); }), c.error);
}

TEST(MapFile, FailedSaveLeavesTheOldFileAsItWas) {
  const std::string old = "coast.jpg\r\nHarbour; 1; 2; 3;\r\n";
  const std::string path = Scratch("keep.txt");
  const std::string nowhere = Scratch("no/such/folder/keep.txt");
  // Clears what an earlier run may have left, so that the folder is certain to be missing.
  fs::remove_all(Scratch("no"));
  WriteBytes(path, old);

  EXPECT_EQ(ErrorOf([&] { WriteMapFile(nowhere, "coast.jpg", {}); }), "Cannot create file " + nowhere);

  EXPECT_EQ(ErrorOf([&] { WriteMapFile(path, "coast\n.jpg", {}); }),
            "The image path cannot be stored in a map file: it contains a line break or a NUL character");
  // Written out, this one entry would read back as two cities, A and B.
  EXPECT_EQ(ErrorOf([&] { WriteMapFile(path, "coast.jpg", {"A; 1; 2; 3;\rB; 4; 5; 6;"}); }),
            "A city entry cannot be stored in a map file: it contains a line break or a NUL character");
  EXPECT_EQ(ReadBytes(path), old);

  // A disk that fills up halfway through the save: the file size limit makes
  // the write fail even for root, who ignores permissions.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of this signal ends the process. Ignored, it lets the write past the limit
  // return an error that the save can report.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered; with the hard limit untouched, the process may raise it again
  // afterwards.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Each entry takes 24 bytes and a CR LF, so the file would need 13011 bytes with its path line,
  // far beyond the 1024 allowed.
  const std::vector<std::string> many(500, "Harbour; 1234; 802; 300;");
  const std::string error = ErrorOf([&] { WriteMapFile(path, "coast.jpg", many); });
  // Restored before the checks, because the limit holds for the whole process, including whatever
  // the checks or later tests write.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(error, "Cannot create file " + path);
  EXPECT_EQ(ReadBytes(path), old);
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    // Catches a leftover whose name is that of the map file followed by a dot and more, in the
    // same folder.
    EXPECT_EQ(entry.path().string().find(path + "."), std::string::npos) << "left behind: " << entry.path();
  }
}

}  // namespace
