// Pyramids kept on disc: what is kept, when it is trusted, and what is left
// behind. Each test keeps its pyramids in a scratch folder of its own.
#include "calc/pyramid/pyramidcache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "calc/decode/rowsource.h"
#include "platform/errors.h"
#include "platform/tickcount.h"
#include "unit/jpeg_fixture.h"
#include "testhelpers.h"

namespace {

namespace fs = std::filesystem;
using jpegfixture::EncodeJpeg;

// Run outside ctest too, the glisko-render processes that tests start keep
// their pyramids in the build's scratch folder, not the user's cache.
[[maybe_unused]] const bool GScratchCache = setenv("XDG_CACHE_HOME", GLISKO_TEST_TMP "/xdg-cache", 1) == 0;
using jpegfixture::TJpegSpec;

// Every level's size and pixels (not the rows' padding, which nothing reads).
std::vector<std::vector<uint8_t>> Snapshot(const TMipMapMap& map) {
  std::vector<std::vector<uint8_t>> out;
  for (int k = 0; k < TMipMapMap::LevelCount; ++k) {
    const platform::TBitmap& level = map.Level(k);
    std::vector<uint8_t> bytes{static_cast<uint8_t>(level.Width()), static_cast<uint8_t>(level.Height())};
    for (int y = 0; y < level.Height(); ++y) bytes.insert(bytes.end(), level.ScanLine(y), level.ScanLine(y) + 3 * level.Width());
    out.push_back(std::move(bytes));
  }
  return out;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PyramidCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Dir = testhelpers::ScratchDir("pyramidcache." + name);
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    Folder = Dir + "/cache/glisko";
  }
  void TearDown() override {
    fs::remove_all(Dir);
  }

  std::shared_ptr<TPyramidCache> Cache(std::optional<uint64_t> limit = std::nullopt, bool keep = true,
                                       uint32_t keepAfterMs = 0) {
    auto cache = std::make_shared<TPyramidCache>(TPyramidCache::TOptions{Folder, keep, limit, keepAfterMs});
    Settings.Cache = cache;
    return cache;
  }

  std::string WriteImage(const std::string& name, const TJpegSpec& spec) {
    const std::string path = Dir + "/" + name;
    jpegfixture::WriteFile(path, EncodeJpeg(spec));
    return path;
  }

  // The pyramid of path decoded with no cache at all.
  static std::vector<std::vector<uint8_t>> Fresh(const std::string& path) {
    TMipMapMap map;
    map.LoadFromJPEG(path);
    return Snapshot(map);
  }

  // The pyramid of path loaded with Settings.
  std::vector<std::vector<uint8_t>> Loaded(const std::string& path) const {
    TMipMapMap map;
    map.LoadFromJPEG(path, Settings);
    return Snapshot(map);
  }

  // An empty cache folder, then the pyramid of image kept in it.
  std::shared_ptr<TPyramidCache> FreshCacheKeeping(const std::string& image) {
    fs::remove_all(Folder);
    auto cache = Cache();
    Loaded(image);
    return cache;
  }

  std::string KeptPath(const std::string& image) const {
    return TPyramidCache(TPyramidCache::TOptions{Folder, true, std::nullopt}).KeptPath(TImageIdentity::Of(image));
  }

  std::string Dir;          // this test's scratch folder
  std::string Folder;       // the cache folder inside it
  TBuildSettings Settings;  // of every load but Fresh's; Cache sets its cache
};

TEST_F(PyramidCacheTest, KeptAndFreshPyramidsAreTheSameBytes) {
  const struct {
    const char* Name;
    TJpegSpec Spec;
  } cases[] = {
      {"colour, odd size", {.Width = 301, .Height = 203}},
      {"grayscale", {.Width = 130, .Height = 260, .Input = JCS_GRAYSCALE}},
      {"progressive", {.Width = 257, .Height = 129, .Progressive = true}},
      {"four channels", {.Width = 64, .Height = 48, .Input = JCS_CMYK, .AdobeMarker = true}},
      {"one pixel", {.Width = 1, .Height = 1}},
  };
  Cache();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string image = WriteImage(std::string(c.Name) + ".jpg", c.Spec);
    const auto fresh = Fresh(image);
    EXPECT_EQ(Loaded(image), fresh);  // decoded into the file being kept
    ASSERT_TRUE(fs::exists(KeptPath(image)));
    EXPECT_EQ(Loaded(image), fresh);  // mapped from the kept file
  }
}

// A damaged pixel is out of reach of a cheap check, and shows: which also
// proves that a second open maps the kept file instead of decoding.
TEST_F(PyramidCacheTest, ASecondOpenMapsTheKeptFileWithoutDecoding) {
  Cache();
  const std::string image = WriteImage("map.jpg", {.Width = 80, .Height = 60});
  const auto fresh = Loaded(image);
  {
    std::fstream kept(KeptPath(image), std::ios::in | std::ios::out | std::ios::binary);
    kept.seekp(TPyramidCache::HeaderBytes);
    kept.put(static_cast<char>(fresh[0][2] ^ 0xFF));
  }
  const auto second = Loaded(image);
  EXPECT_EQ(second[0][2], static_cast<uint8_t>(fresh[0][2] ^ 0xFF));
  EXPECT_EQ(second[1], fresh[1]);
}

TEST_F(PyramidCacheTest, AChangedImageIsDecodedAfresh) {
  Cache();
  const TJpegSpec before{.Width = 96, .Height = 64};
  const TJpegSpec other{.Width = 96, .Height = 64, .Sample = [](int x, int y, int ch) {
                          return static_cast<uint8_t>((x * 3 + y * 5 + ch * 70) & 0xFF);
                        }};
  const auto sameSizeAndTime = [](const std::string& path, const std::vector<uint8_t>& original) {
    // One byte near the end of the scan: same size, same time, other pixels.
    struct stat info {};
    stat(path.c_str(), &info);
    std::vector<uint8_t> bytes = original;
    bytes[bytes.size() - 40] ^= 0x55;
    jpegfixture::WriteFile(path, bytes);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  const struct {
    const char* Name;
    std::function<void(const std::string&, const std::vector<uint8_t>&)> Change;
    size_t Kept;  // files left: the byte changed in the scan damages the image, which is never kept
  } cases[] = {
      {"other content and size", [&](const std::string& path, const std::vector<uint8_t>&) {
         jpegfixture::WriteFile(path, EncodeJpeg(other));
       }, 1},
      {"same size and time, one byte other", sameSizeAndTime, 0},
      {"only touched", [](const std::string& path, const std::vector<uint8_t>&) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         utimensat(AT_FDCWD, path.c_str(), times, 0);
       }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string image = Dir + "/changing.jpg";
    const auto original = EncodeJpeg(before);
    jpegfixture::WriteFile(image, original);
    Loaded(image);
    c.Change(image, original);
    const auto fresh = Fresh(image);
    EXPECT_EQ(Loaded(image), fresh);
    // The stale file is replaced by the new image's pyramid.
    EXPECT_EQ(Loaded(image), fresh);
    EXPECT_EQ(FilesIn(Folder).size(), c.Kept);
  }
}

TEST_F(PyramidCacheTest, AShortOrDamagedKeptFileIsDeletedAndDecodedAfresh) {
  Cache();
  const std::string image = WriteImage("map.jpg", {.Width = 120, .Height = 90});
  const auto flip = [](size_t at) {
    return [at](std::vector<uint8_t>& bytes) { bytes[at] ^= 0x01; };
  };
  const struct {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
  } cases[] = {
      {"empty", [](std::vector<uint8_t>& bytes) { bytes.clear(); }},
      {"header cut short", [](std::vector<uint8_t>& bytes) { bytes.resize(100); }},
      {"pixels cut short", [](std::vector<uint8_t>& bytes) { bytes.pop_back(); }},
      {"longer", [](std::vector<uint8_t>& bytes) { bytes.push_back(0); }},
      {"magic", flip(0)},
      {"version", flip(8)},
      {"image size", flip(16)},
      {"level width", flip(48)},
      {"path", flip(190)},
      {"checksum", flip(TPyramidCache::HeaderBytes - 2)},
  };
  const auto fresh = Fresh(image);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Loaded(image);
    const std::string kept = KeptPath(image);
    auto bytes = ReadBytes(kept);
    ASSERT_GT(bytes.size(), TPyramidCache::HeaderBytes);
    const auto good = bytes;
    c.Damage(bytes);
    jpegfixture::WriteFile(kept, bytes);
    EXPECT_EQ(Loaded(image), fresh);
    // Decoded afresh and kept again, whole.
    EXPECT_EQ(ReadBytes(kept).size(), good.size());
    EXPECT_EQ(Loaded(image), fresh);
  }
}

TEST_F(PyramidCacheTest, TheLimitEvictsTheLeastRecentlyOpened) {
  const TJpegSpec spec{.Width = 200, .Height = 100};
  const uint64_t one = TPyramidCache::HeaderBytes + TPyramidLayout::For(200, 100).Bytes;
  Cache(2 * one);
  const std::string a = WriteImage("a.jpg", spec), b = WriteImage("b.jpg", spec), c = WriteImage("c.jpg", spec);
  Loaded(a);
  Loaded(b);
  Loaded(a);  // a is opened again, so b is now the oldest
  Loaded(c);
  EXPECT_TRUE(fs::exists(KeptPath(a)));
  EXPECT_FALSE(fs::exists(KeptPath(b)));
  EXPECT_TRUE(fs::exists(KeptPath(c)));
  // A pyramid that alone is over the limit is not kept, and evicts nothing.
  Cache(one - 1);
  const std::string big = WriteImage("big.jpg", spec);
  EXPECT_EQ(Loaded(big), Fresh(big));
  EXPECT_FALSE(fs::exists(KeptPath(big)));
  EXPECT_EQ(FilesIn(Folder).size(), 2u);
}

TEST_F(PyramidCacheTest, ADecoderErrorLeavesNoFile) {
  Cache();
  // A progressive file whose second scan asks for an impossible spectral
  // band: the decoder fails in the middle, after the levels' file was made.
  auto bytes = EncodeJpeg({.Width = 64, .Height = 64, .Progressive = true});
  int scans = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA && ++scans == 2) {
      const size_t components = bytes[i + 4];
      bytes[i + 5 + 2 * components] = 63;     // Ss
      bytes[i + 6 + 2 * components] = 0;      // Se
      break;
    }
  }
  ASSERT_EQ(scans, 2);
  const std::string image = Dir + "/broken.jpg";
  jpegfixture::WriteFile(image, bytes);
  TMipMapMap map;
  EXPECT_THROW(map.LoadFromJPEG(image, Settings), platform::EGliskoError);
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_EQ(FilesIn(Folder), std::vector<std::string>{});
}

// A file whose data runs out shows as far as it goes, says so, and is never
// kept: not in memory, not when its levels are backed by a file.
TEST_F(PyramidCacheTest, ADamagedImageIsShownButNeverKept) {
  auto bytes = EncodeJpeg({.Width = 120, .Height = 96});
  bytes.resize(bytes.size() * 6 / 10);
  const std::string image = Dir + "/cut.jpg";
  jpegfixture::WriteFile(image, bytes);
  for (const bool fits : {true, false}) {
    SCOPED_TRACE(fits ? "in memory" : "over the memory limit");
    Settings.MemoryLimit = fits ? 0 : 4096;
    Cache();
    TMipMapMap map;
    const std::string warning = map.LoadFromFile(image, Settings);
    EXPECT_EQ(warning.rfind("The image file " + image + " is damaged: the image ends after ", 0), 0u) << warning;
    EXPECT_NE(warning.find(" of 96 rows"), std::string::npos) << warning;
    EXPECT_EQ(map.ImageHeight(), 96);
    EXPECT_EQ(FilesIn(Folder), std::vector<std::string>{});
  }
}

// A source that writes half of its rows, then is cancelled or fails.
class THalfRowSource : public TRowSource {
 public:
  // folder: where the pyramid being kept shows while it is written.
  THalfRowSource(std::string path, bool fail, std::atomic<bool>& cancel, std::string folder)
      : FPath(std::move(path)), FFail(fail), FCancel(cancel), FFolder(std::move(folder)) {}
  TImageHeader ReadHeader() override { return {64, 64, 0}; }
  void ReadRows(platform::TBitmap& level0, uint64_t, IRowSink& sink) override {
    for (int y = 0; y < 32; ++y) std::memset(level0.ScanLine(y), y, 3 * 64);
    sink.RowsWritten(32);
    EXPECT_EQ(FilesIn(FFolder).size(), 1u);
    if (FFail) throw platform::EGliskoError("JPEG error #1");
    FCancel = true;
    EXPECT_TRUE(sink.Cancelled());
  }
  std::string FilePath() const override { return FPath; }

 private:
  std::string FPath;
  bool FFail;
  std::atomic<bool>& FCancel;
  std::string FFolder;
};

TEST_F(PyramidCacheTest, ACancelledOrFailedLoadLeavesNoFile) {
  const std::string image = WriteImage("map.jpg", {.Width = 64, .Height = 64});
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed" : "cancelled");
    for (const bool fits : {true, false}) {
      SCOPED_TRACE(fits ? "in memory" : "over the memory limit");
      Settings.MemoryLimit = fits ? 0 : 4096;
      Cache();
      std::atomic<bool> cancel{false};
      THalfRowSource source(image, fail, cancel, Folder);
      TMipMapMap map;
      if (fail) {
        EXPECT_THROW(map.Build(source, Settings, &cancel), platform::EGliskoError);
      } else {
        EXPECT_FALSE(map.Build(source, Settings, &cancel));
      }
      EXPECT_EQ(FilesIn(Folder), std::vector<std::string>{});
    }
  }
}

TEST_F(PyramidCacheTest, FolderAndFilesArePrivate) {
  const mode_t mask = umask(0);
  Cache();
  const std::string image = WriteImage("map.jpg", {.Width = 40, .Height = 30});
  Loaded(image);
  umask(mask);
  struct stat info {};
  ASSERT_EQ(stat(Folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(KeptPath(image).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Flips the first pixel byte of the kept file: a pyramid that shows it was
// mapped rather than decoded.
void Tamper(const std::string& kept) {
  std::fstream file(kept, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(TPyramidCache::HeaderBytes);
  const char byte = static_cast<char>(file.get());
  file.seekp(TPyramidCache::HeaderBytes);
  file.put(static_cast<char>(byte ^ 0xFF));
}

constexpr uid_t SomeoneElse = 65534;  // nobody

// Only root can give a file away: elsewhere a case that needs it is skipped.
bool CanGiveAway(bool needed, const char* name) {
  if (!needed || geteuid() == 0) return true;
  std::printf("skipped \"%s\": only root can give a file away\n", name);
  return false;
}

// A folder someone else owns or that others may enter could hold planted
// pyramids: nothing in it is read, nothing kept, the folder stays as its
// owner left it, and the user is told once.
TEST_F(PyramidCacheTest, OnlyTheUsersOwnPrivateFolderIsUsed) {
  const std::string image = WriteImage("map.jpg", {.Width = 40, .Height = 30});
  const auto fresh = Fresh(image);
  const struct {
    const char* Name;
    mode_t Mode;
    bool Foreign;
  } cases[] = {
      {"open to everyone", 0777, false},
      {"sticky and shared, as /tmp", 01777, false},
      {"readable by others", 0755, false},
      {"made read-only by the user", 0500, false},
      {"someone else's", 0700, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!CanGiveAway(c.Foreign, c.Name)) continue;
    const auto cache = FreshCacheKeeping(image);
    const std::string kept = KeptPath(image);
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(cache->TakeWarning(), "");
    Tamper(kept);
    ASSERT_EQ(chmod(Folder.c_str(), c.Mode), 0);
    if (c.Foreign) {
      ASSERT_EQ(chown(Folder.c_str(), SomeoneElse, SomeoneElse), 0);
    }
    fs::remove(Dir + "/other.jpg");
    const std::string other = WriteImage("other.jpg", {.Width = 20, .Height = 20});
    EXPECT_EQ(Loaded(image), fresh);  // the planted pyramid is not shown
    Loaded(other);
    EXPECT_FALSE(fs::exists(KeptPath(other)));
    EXPECT_EQ(cache->TakeWarning(),
              "Pyramids are not kept: the folder " + Folder + " must be a folder of yours that only you can open (mode 0700)");
    Loaded(image);
    EXPECT_EQ(cache->TakeWarning(), "");  // once
    struct stat info {};
    ASSERT_EQ(stat(Folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.Mode);
    chmod(Folder.c_str(), 0700);
  }
}

// Whatever sits at a kept file's path that is not the user's own regular
// file is refused at once (a named pipe used to block the open for ever)
// and the image decoded.
TEST_F(PyramidCacheTest, OnlyTheUsersOwnRegularFileIsMapped) {
  const std::string image = WriteImage("map.jpg", {.Width = 40, .Height = 30});
  const auto fresh = Fresh(image);
  const struct {
    const char* Name;
    std::function<void(const std::string&)> Plant;
  } cases[] = {
      {"a named pipe", [](const std::string& kept) {
         fs::remove(kept);
         ASSERT_EQ(mkfifo(kept.c_str(), 0600), 0);
       }},
      {"a folder", [](const std::string& kept) {
         fs::remove(kept);
         fs::create_directory(kept);
       }},
      {"a link to a kept file", [this](const std::string& kept) {
         fs::rename(kept, Dir + "/elsewhere.pyramid");
         fs::create_symlink(Dir + "/elsewhere.pyramid", kept);
       }},
      {"someone else's file", [](const std::string& kept) {
         ASSERT_EQ(chown(kept.c_str(), SomeoneElse, SomeoneElse), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!CanGiveAway(std::string(c.Name) == "someone else's file", c.Name)) continue;
    const auto cache = FreshCacheKeeping(image);
    const std::string kept = KeptPath(image);
    Tamper(kept);
    c.Plant(kept);
    EXPECT_FALSE(cache->Find(TImageIdentity::Of(image)).has_value());
    EXPECT_EQ(Loaded(image), fresh);
  }
}

// Another process cutting a kept file short while it is shown: what it cut
// reads as black, and the program goes on.
TEST_F(PyramidCacheTest, AKeptFileCutShortWhileMappedReadsAsBlack) {
  const std::string image = WriteImage("map.jpg", {.Width = 300, .Height = 200});
  const auto cache = Cache();
  Loaded(image);
  const auto kept = cache->Find(TImageIdentity::Of(image));
  ASSERT_TRUE(kept.has_value());
  const uint64_t page = platform::TMemoryBlock::PageSize();
  ASSERT_GT(kept->Memory->Size(), 3 * page);
  ASSERT_EQ(truncate(KeptPath(image).c_str(), static_cast<off_t>(TPyramidCache::HeaderBytes + page)), 0);
  const uint64_t cutBefore = platform::TMemoryBlock::CutBlocks();
  const uint8_t* data = kept->Memory->Data();
  uint64_t nonZeroPastTheCut = 0;
  for (uint64_t i = page; i < kept->Memory->Size(); ++i) nonZeroPastTheCut += data[i] != 0;
  EXPECT_EQ(nonZeroPastTheCut, 0u);
  EXPECT_EQ(platform::TMemoryBlock::CutBlocks(), cutBefore + 1);
  // The short file is found out and replaced at the next open.
  EXPECT_EQ(Loaded(image), Fresh(image));
}

// Processes keeping at once see each other's files in the making: the
// limit holds for all of them together.
TEST_F(PyramidCacheTest, TheLimitHoldsForKeepsUnderWayAtOnce) {
  const TJpegSpec spec{.Width = 200, .Height = 100};
  const TPyramidLayout layout = TPyramidLayout::For(200, 100);
  const uint64_t one = TPyramidCache::HeaderBytes + layout.Bytes;
  std::vector<std::unique_ptr<TPyramidCache::TBacking>> backings;
  std::vector<std::shared_ptr<TPyramidCache>> caches;  // one a process
  for (int i = 0; i < 5; ++i) {
    const std::string image = WriteImage("map" + std::to_string(i) + ".jpg", spec);
    caches.push_back(std::make_shared<TPyramidCache>(TPyramidCache::TOptions{Folder, true, 2 * one + one / 2}));
    const TImageIdentity identity = TImageIdentity::Of(image);
    backings.push_back(caches.back()->Prepare(&identity, layout, true));
  }
  int keeping = 0;
  for (const auto& backing : backings) keeping += backing && backing->Keeping();
  EXPECT_EQ(keeping, 2);
  for (const auto& backing : backings) {
    if (backing) backing->Commit(0);
  }
  uint64_t total = 0;
  for (const auto& name : FilesIn(Folder)) total += fs::file_size(Folder + "/" + name);
  EXPECT_LE(total, 2 * one + one / 2);
}

TEST_F(PyramidCacheTest, APyramidOverTheMemoryLimitIsBackedByAFile) {
  const std::string image = WriteImage("map.jpg", {.Width = 300, .Height = 200});
  const auto fresh = Fresh(image);
  Settings.MemoryLimit = TMipMapMap::PyramidBytes(300, 200) / 2;
  const struct {
    const char* Name;
    std::optional<uint64_t> Limit;
    bool Keep;
    size_t FilesLeft;
  } cases[] = {
      {"kept", std::nullopt, true, 1},
      {"keeping off: an unlinked file", std::nullopt, false, 0},
      {"over the keeping limit: an unlinked file", 1, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Folder);
    Cache(c.Limit, c.Keep);
    TMipMapMap map;
    map.LoadFromJPEG(image, Settings);
    EXPECT_EQ(Snapshot(map), fresh);
    EXPECT_EQ(FilesIn(Folder).size(), c.FilesLeft);
  }
  // Without a place on disc the image is refused, saying why.
  const std::string blocked = Dir + "/not-a-folder";
  jpegfixture::WriteFile(blocked, {1});
  Settings.Cache = std::make_shared<TPyramidCache>(TPyramidCache::TOptions{blocked + "/glisko", true, {}});
  TMipMapMap map;
  try {
    map.LoadFromJPEG(image, Settings);
    ADD_FAILURE() << "no error";
  } catch (const platform::EGliskoError& e) {
    EXPECT_STREQ(e.what(), "Not enough memory or disc space to open an image of 300 x 200 pixels");
  }
  EXPECT_TRUE(map.IsEmpty());
}

// A map on screen keeps its pyramid while other glisko-render processes keep
// theirs under a limit with room for little more: they evict everything
// else, never the pyramid in use, so opening that map again needs no decode
// (once, under load, a window took minutes to decode again a map whose
// kept file others had just deleted).
TEST_F(PyramidCacheTest, APyramidInUseIsNotEvictedByOtherProcesses) {
  const TJpegSpec spec{.Width = 1024, .Height = 768};
  const uint64_t one = TPyramidCache::HeaderBytes + TPyramidLayout::For(1024, 768).Bytes;
  const uint64_t limitMB = (2 * one + (uint64_t{1} << 20) - 1) >> 20;  // room for two
  const auto cache = Cache(limitMB << 20);
  const std::string shown = WriteImage("shown.jpg", spec);
  TMipMapMap map;
  map.LoadFromJPEG(shown, Settings);
  ASSERT_TRUE(fs::exists(KeptPath(shown)));
  std::string script = "cd '" + Dir + "' && pids=''\n";
  for (int i = 0; i < 4; ++i) {
    WriteImage("other" + std::to_string(i) + ".jpg", {.Width = 1024, .Height = 768, .Sample = [i](int x, int y, int ch) {
                 return static_cast<uint8_t>(x + y * i + ch * 40);
               }});
    script += "XDG_CACHE_HOME='" + Dir + "/cache' GLISKO_CACHE_LIMIT_MB=" + std::to_string(limitMB) + " '" +
              GLISKO_RENDER + "' level other" + std::to_string(i) + ".jpg 7 -o out" + std::to_string(i) +
              ".ppm & pids=\"$pids $!\"\n";
  }
  script += "for p in $pids; do wait $p || exit 1; done\n";
  ASSERT_EQ(std::system(script.c_str()), 0);
  EXPECT_TRUE(fs::exists(KeptPath(shown)));
  uint64_t total = 0;
  for (const auto& name : FilesIn(Folder)) total += fs::file_size(Folder + "/" + name);
  EXPECT_LE(total, limitMB << 20);
  EXPECT_TRUE(cache->Find(TImageIdentity::Of(shown)).has_value());
}

// A killed writer's file goes at the next keep and at the next open of a
// kept pyramid alike; a live writer's stays.
TEST_F(PyramidCacheTest, ADeadWritersTemporaryFileIsCleanedUp) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  for (const bool keptAlready : {false, true}) {
    SCOPED_TRACE(keptAlready ? "opening a kept pyramid" : "keeping a new one");
    fs::remove_all(Folder);
    const auto cache = Cache();
    const std::string image = WriteImage("map.jpg", {.Width = 40, .Height = 30});
    if (keptAlready) Loaded(image);
    fs::create_directories(Folder);
    fs::permissions(Folder, fs::perms::owner_all, fs::perm_options::replace);
    const std::string dead = Folder + "/tmp-" + std::to_string(child) + "-0";
    const std::string live = Folder + "/tmp-" + std::to_string(getpid()) + "-999";
    jpegfixture::WriteFile(dead, {1, 2, 3});
    jpegfixture::WriteFile(live, {1, 2, 3});
    Loaded(image);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
  }
}

// glisko-render processes opening the same image at the same moment, with
// no kept pyramid yet and then with one, all succeed and agree.
TEST_F(PyramidCacheTest, ProcessesOpeningOneImageAtOnceAllSucceed) {
  const std::string image = WriteImage("map.jpg", {.Width = 640, .Height = 480});
  const std::string render = GLISKO_RENDER;
  const int processes = 4;
  std::string script = "cd '" + Dir + "' && '" + render + "' level map.jpg 0 --no-cache -o fresh.ppm || exit 1\n";
  for (int round = 0; round < 2; ++round) {
    script += "pids=''\n";
    for (int i = 0; i < processes; ++i) {
      script += "XDG_CACHE_HOME='" + Dir + "/cache' GLISKO_CACHE_KEEP_MS=0 '" + render + "' level map.jpg 0 -o out" +
                std::to_string(round) + std::to_string(i) + ".ppm & pids=\"$pids $!\"\n";
    }
    script += "for p in $pids; do wait $p || exit 1; done\n";
  }
  ASSERT_EQ(std::system(script.c_str()), 0);
  const auto fresh = ReadBytes(Dir + "/fresh.ppm");
  ASSERT_FALSE(fresh.empty());
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < processes; ++i) {
      EXPECT_EQ(ReadBytes(Dir + "/out" + std::to_string(round) + std::to_string(i) + ".ppm"), fresh) << round << i;
    }
  }
  // One kept pyramid, whole, and nothing half-written.
  EXPECT_EQ(FilesIn(Folder), std::vector<std::string>{fs::path(KeptPath(image)).filename().string()});
  Cache();
  EXPECT_EQ(Loaded(image), Fresh(image));
}

// Runs body with the environment variable name set to value (unset: null).
void With(const char* name, const char* value, const std::function<void()>& body) {
  const char* old = std::getenv(name);
  const std::string saved = old ? old : "";
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
  body();
  if (old) {
    setenv(name, saved.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

TEST(PyramidCacheSettings, FolderAndLimitsFromTheEnvironment) {
  With("XDG_CACHE_HOME", "/x/cache", [] { EXPECT_EQ(TPyramidCache::DefaultFolder(), "/x/cache/glisko"); });
  With("XDG_CACHE_HOME", "relative", [] {
    With("HOME", "/home/u", [] { EXPECT_EQ(TPyramidCache::DefaultFolder(), "/home/u/.cache/glisko"); });
  });
  // The variables win over the caller's cache limit; a value refused is
  // reported and counts as not given. 0 keeps nothing, but is no memory
  // limit.
  const struct {
    const char* Cache;   // GLISKO_CACHE_LIMIT_MB; null: unset
    const char* Memory;  // GLISKO_MEMORY_LIMIT_MB; null: unset
    std::optional<uint64_t> CacheLimit;
    uint64_t MemoryLimit;
    size_t Warnings;
  } cases[] = {
      {nullptr, nullptr, 7, 0, 0},
      {"1024", "64", uint64_t{1024} << 20, uint64_t{64} << 20, 0},
      {"0", "0", 0, 0, 1},
      {"12x", "-5", 7, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Cache ? c.Cache : "(unset)") + " " + (c.Memory ? c.Memory : "(unset)"));
    With("GLISKO_CACHE_LIMIT_MB", c.Cache, [&] {
      With("GLISKO_MEMORY_LIMIT_MB", c.Memory, [&] {
        std::vector<std::string> warnings;
        const TBuildSettings settings = BuildSettingsFromEnvironment(false, 7, warnings);
        ASSERT_TRUE(settings.Cache);
        EXPECT_FALSE(settings.Cache->Options().Keep);
        EXPECT_EQ(settings.Cache->Options().Folder, TPyramidCache::DefaultFolder());
        EXPECT_EQ(settings.Cache->Options().LimitBytes, c.CacheLimit);
        EXPECT_EQ(settings.MemoryLimit, c.MemoryLimit);
        EXPECT_EQ(warnings.size(), c.Warnings);
      });
    });
  }
}

// A clock that moves on by Step at every reading: a build reads it when it
// starts and when it ends.
class TSteppingClock : public platform::ITickSource {
 public:
  explicit TSteppingClock(uint32_t step) : Step(step) {}
  uint32_t Now() override { return FNow += Step; }
  uint32_t Step;

 private:
  uint32_t FNow = 0;
};

// A pyramid is kept only when building it took a second or more; one that
// builds quicker leaves no file, and evicts nothing to make room for itself.
TEST_F(PyramidCacheTest, KeptOnlyWhenBuildingTookLongEnough) {
  const TJpegSpec spec{.Width = 200, .Height = 100};
  const uint64_t one = TPyramidCache::HeaderBytes + TPyramidLayout::For(200, 100).Bytes;
  const std::string old = WriteImage("old.jpg", spec), quick = WriteImage("quick.jpg", spec),
                    slow = WriteImage("slow.jpg", spec);
  Cache(one);
  Loaded(old);
  ASSERT_TRUE(fs::exists(KeptPath(old)));
  const struct {
    uint32_t StepMs;  // the clock's move between the build's two readings
    bool Kept;
  } cases[] = {{0, false}, {999, false}, {1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.StepMs);
    Cache(one, true, 1000);
    TSteppingClock clock(c.StepMs);
    platform::TScopedTickSource scope(&clock);
    const std::string& image = c.Kept ? slow : quick;
    EXPECT_EQ(Loaded(image), Fresh(image));
    EXPECT_EQ(fs::exists(KeptPath(image)), c.Kept);
    // The older pyramid made room only for one that is kept.
    EXPECT_EQ(fs::exists(KeptPath(old)), !c.Kept);
    EXPECT_EQ(FilesIn(Folder).size(), 1u);
  }
}

// What glisko-render cache lists and clears: the kept pyramids of this
// user, and nothing else of the folder, whatever is planted there.
TEST_F(PyramidCacheTest, KeptFilesAreListedAndClearedAndNothingElse) {
  auto cache = Cache();
  const std::string a = WriteImage("a.jpg", {.Width = 60, .Height = 40});
  const std::string b = WriteImage("b.jpg", {.Width = 30, .Height = 20});
  Loaded(a);
  Loaded(b);
  const std::string keptA = KeptPath(a), keptB = KeptPath(b);
  // Not ours: other names, a link to a kept file elsewhere, a file under a
  // kept name that is no pyramid, a live writer's file. A dead writer's file
  // is ours to clear.
  const std::string elsewhere = Dir + "/elsewhere.pyramid";
  fs::copy_file(keptA, elsewhere);
  const std::vector<std::string> foreign = {"notes.txt", "0123abcd.pyramid.bak", "0123ABCD.pyramid", "feedf00d.pyramid",
                                            "deadbeef.pyramid", "tmp-" + std::to_string(getpid()) + "-7"};
  for (const auto& name : foreign) {
    if (name == "deadbeef.pyramid") {
      fs::create_symlink(elsewhere, Folder + "/" + name);
    } else if (name == "0123abcd.pyramid.bak" || name == "0123ABCD.pyramid") {
      fs::copy_file(keptA, Folder + "/" + name);
    } else {
      jpegfixture::WriteFile(Folder + "/" + name, {'G', 'L', 'I', 'S'});
    }
  }
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  const std::string dead = Folder + "/tmp-" + std::to_string(child) + "-0";
  jpegfixture::WriteFile(dead, {1});

  const auto listed = cache->KeptFiles();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Path, keptB);  // opened last
  EXPECT_EQ(listed[0].ImagePath, fs::canonical(b).string());
  EXPECT_EQ(listed[0].Bytes, fs::file_size(keptB));
  EXPECT_EQ(listed[1].Path, keptA);
  EXPECT_EQ(listed[1].ImagePath, fs::canonical(a).string());

  const auto cleared = cache->Clear();
  EXPECT_EQ(cleared.size(), 2u);
  EXPECT_FALSE(fs::exists(keptA));
  EXPECT_FALSE(fs::exists(keptB));
  EXPECT_FALSE(fs::exists(dead));
  for (const auto& name : foreign) EXPECT_TRUE(fs::symlink_status(Folder + "/" + name).type() != fs::file_type::not_found) << name;
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_TRUE(cache->KeptFiles().empty());
  // The maps open as before, decoded afresh.
  EXPECT_EQ(Loaded(a), Fresh(a));
}

TEST(PyramidCacheSettings, KeepRuleFromTheEnvironment) {
  const struct {
    const char* Text;
    uint32_t Want;
  } cases[] = {{nullptr, 1000}, {"", 1000}, {"0", 0}, {"2500", 2500}, {"1s", 1000}, {"-1", 1000}, {"99999999999", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text ? c.Text : "(unset)");
    With("GLISKO_CACHE_KEEP_MS", c.Text, [&] {
      std::string warning;
      EXPECT_EQ(TPyramidCache::KeepAfterFromEnvironment(&warning), c.Want);
      // A value given but refused is said, naming it.
      const bool refused = c.Text && *c.Text && c.Want == 1000;
      EXPECT_EQ(warning, refused ? "Ignoring GLISKO_CACHE_KEEP_MS=\"" + std::string(c.Text) + "\": not a whole number of milliseconds" : "");
      std::vector<std::string> warnings;
      EXPECT_EQ(BuildSettingsFromEnvironment(true, std::nullopt, warnings).Cache->Options().KeepAfterMs, c.Want);
      EXPECT_EQ(warnings.size(), refused ? 1u : 0u);
    });
  }
}

}  // namespace
