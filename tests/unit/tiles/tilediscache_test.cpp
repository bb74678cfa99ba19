#include "calc/tiles/tilediscache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "calc/tiles/tiledpyramid.h"
#include "calc/tiles/tilesourceopen.h"
#include "testhelpers.h"
// libvips (GLib) before Qt, whose "signals" keyword GLib uses as a name.
#include "unit/tiles/tilefixture.h"
#include "unit/tiles/arrivals.h"
#include "unit/tiles/localserver.h"

namespace {

namespace fs = std::filesystem;
using tilefixture::TLayout;

// A folder of the running test alone, not yet made.
std::string FreshFolder(const std::string& name) { return testhelpers::FreshScratchFile("tilediscache", name); }

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(TileDiscCache, FreshnessFollowsTheCachingHeaders) {
  const int64_t now = 1700000000;
  const std::string date = "Tue, 14 Nov 2023 22:13:20 GMT";  // now
  struct TCase {
    const char* Name;
    TCachingHeaders Headers;
    std::optional<int64_t> FreshFor;  // none: not to be stored
  };
  const TCase cases[] = {
      {"max-age", {"max-age=3600", "", date, "", ""}, 3600},
      {"max-age among others", {"public, MAX-AGE=60, must-revalidate", "", date, "", ""}, 60},
      {"max-age wins over Expires", {"max-age=5", "Tue, 14 Nov 2023 23:13:20 GMT", date, "", ""}, 5},
      {"no-cache keeps it but asks", {"no-cache", "", date, "", ""}, 0},
      {"no-store", {"private, no-store", "", date, "", ""}, std::nullopt},
      {"Expires against the server's Date", {"", "Tue, 14 Nov 2023 22:15:20 GMT", date, "", ""}, 120},
      {"Expires in the past", {"", "Mon, 13 Nov 2023 22:13:20 GMT", date, "", ""}, 0},
      {"Expires that is no date", {"", "0", date, "", ""}, 0},
      {"a tenth of the age", {"", "", date, "", "Tue, 14 Nov 2023 22:11:40 GMT"}, 10},
      {"at most a day", {"", "", date, "", "Sat, 14 Jan 2023 22:13:20 GMT"}, 86400},
      {"nothing said", {"", "", "", "", ""}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::optional<TTileFreshness> f = FreshnessOf(c.Headers, now);
    ASSERT_EQ(f.has_value(), c.FreshFor.has_value());
    if (!f) continue;
    EXPECT_EQ(f->FreshFor, *c.FreshFor);
    EXPECT_EQ(f->StoredAt, now);
    EXPECT_EQ(f->Fresh(now), *c.FreshFor > 0);
    EXPECT_FALSE(f->Fresh(now + *c.FreshFor));
  }
  const auto tagged = FreshnessOf({"", "", "", "\"abc\"", "Tue, 14 Nov 2023 22:11:40 GMT"}, now);
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->ETag, "\"abc\"");
  EXPECT_EQ(tagged->LastModified, "Tue, 14 Nov 2023 22:11:40 GMT");
}

// Kept privately, read back as written; whatever damage a file takes, it
// reads as absent and is gone, and the address can be kept again.
TEST(TileDiscCache, KeepsPrivatelyAndNeverShowsADamagedEntry) {
  const std::string folder = FreshFolder("tiles");
  TTileDiscCache disc({folder, 1 << 20});
  const std::string address = "http://127.0.0.1:1/map/0/0_0.jpg";
  const std::string body("\xff\xd8 tile bytes\n\n with blank lines \0 and a zero", 45);
  const TTileFreshness freshness{1700000000, 60, "\"e1\"", "Tue, 14 Nov 2023 22:11:40 GMT"};
  ASSERT_TRUE(disc.Store(address, body, freshness));
  EXPECT_EQ(ModeOf(folder), 0700u);
  const std::string path = disc.PathOf(address);
  EXPECT_EQ(ModeOf(path), 0600u);
  const auto found = disc.Find(address);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Body, body);
  EXPECT_EQ(found->Freshness, freshness);
  EXPECT_EQ(disc.Bytes(), fs::file_size(path));
  EXPECT_FALSE(disc.Find("http://127.0.0.1:1/map/0/1_0.jpg"));

  std::string whole;
  {
    std::ifstream in(path, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  std::string flipped = whole;
  flipped[flipped.size() - 3] ^= 0x20;
  std::string otherAddress = whole;
  otherAddress.replace(whole.find("0_0.jpg"), 7, "1_1.jpg");
  const TCase cases[] = {
      {"cut short", whole.substr(0, whole.size() - 1)},
      {"cut in the header", whole.substr(0, 30)},
      {"a byte of the body changed", flipped},
      {"longer than it says", whole + "x"},
      {"another address's entry", otherAddress},
      {"not an entry", "GIF89a"},
      {"empty", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << c.Bytes;
    }
    EXPECT_FALSE(disc.Find(address));
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(disc.Store(address, body, freshness));
    ASSERT_TRUE(disc.Find(address));
  }
  disc.Forget(address);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(TTileDiscCache({folder, 1 << 20}).Bytes(), 0u);
}

// Past its limit the least recently used entries go; one just read stays.
TEST(TileDiscCache, StaysWithinItsLimitLeastRecentlyUsedFirst) {
  const std::string folder = FreshFolder("tiles");
  const std::string body(1000, 'x');
  TTileDiscCache disc({folder, 3500});
  const auto address = [](char name) { return std::string("http://h/") + name; };
  for (char name : {'a', 'b', 'c'}) {
    ASSERT_TRUE(disc.Store(address(name), body, {}));
    ::usleep(20000);  // modification times apart, whatever the file system's grain
  }
  ASSERT_TRUE(disc.Find(address('a')));
  ::usleep(20000);
  ASSERT_TRUE(disc.Store(address('d'), body, {}));
  EXPECT_TRUE(disc.Find(address('a')));
  EXPECT_TRUE(disc.Find(address('d')));
  EXPECT_FALSE(disc.Find(address('b')));
  EXPECT_LE(disc.Bytes(), 3500u);
  // A body larger than the whole limit is not kept.
  EXPECT_FALSE(disc.Store(address('e'), std::string(4000, 'y'), {}));
  // A new cache on the same folder counts what is there.
  EXPECT_EQ(TTileDiscCache({folder, 3500}).Bytes(), disc.Bytes());
}

// Only a folder of the user's own of mode 0700 is used, and left as it is.
TEST(TileDiscCache, OnlyAPrivateFolderOfTheUsersOwn) {
  const std::string base = FreshFolder("folders");
  fs::create_directories(base + "/real");
  fs::create_directory_symlink(base + "/real", base + "/link");
  TTileDiscCache throughLink({base + "/link", 1 << 20});
  EXPECT_FALSE(throughLink.Store("http://h/a", "bytes", {}));
  EXPECT_TRUE(fs::is_empty(base + "/real"));
  ::mkdir((base + "/open").c_str(), 0777);
  ::chmod((base + "/open").c_str(), 0777);
  TTileDiscCache widened({base + "/open", 1 << 20});
  EXPECT_FALSE(widened.Store("http://h/a", "bytes", {}));
  EXPECT_EQ(ModeOf(base + "/open"), 0777u);  // left as the user made it
  EXPECT_TRUE(fs::is_empty(base + "/open"));
  EXPECT_FALSE(TTileDiscCache({"relative/tiles", 1 << 20}).Store("http://h/a", "bytes", {}));
}

// The tests' tile server with ETags, the Cache-Control asked for, and a
// log of the requests it answered.
class TCachingServer {
 public:
  TCachingServer(const std::string& folder, const std::string& cacheControl)
      : FLog(EmptyLog(folder + "/requests.log")),
        FServer(folder, {}, {}, {"--cache-control", cacheControl, "--log", FLog}) {}
  std::string Url(const std::string& path) const { return FServer.Url(path); }
  // The statuses it answered for path, in order.
  std::vector<int> Answers(const std::string& path) const {
    std::vector<int> statuses;
    std::ifstream lines(FLog);
    std::string method, p;
    int status = 0;
    while (lines >> method >> p >> status)
      if (p == "/" + path) statuses.push_back(status);
    return statuses;
  }

 private:
  static std::string EmptyLog(const std::string& path) {
    fs::remove(path);
    return path;
  }

  std::string FLog;  // before FServer, which writes it
  tilefixture::TTileServer FServer;
};

// Fetches every tile of level 0 into a fresh memory cache; true when all came.
bool FetchLevel0(const std::shared_ptr<TTileSource>& source, const TTileFetcherOptions& options) {
  auto memory = std::make_shared<TTileCache>(uint64_t{16} << 20);
  tilefixture::TArrivals arrivals;
  TTileFetcher fetcher(source, memory, arrivals.Callback(), options);
  size_t count = 0;
  for (int64_t row = 0; row < source->Rows(0); ++row) {
    for (int64_t column = 0; column < source->Columns(0); ++column, ++count) fetcher.Request(source->Key(0, column, row), 0);
  }
  if (!arrivals.WaitFor(count)) return false;
  for (const auto& [key, ok] : arrivals.Seen())
    if (!ok) return false;
  return true;
}

// A map seen once opens again with the server gone; a stale copy is asked
// after with its ETag and a 304 keeps it; a fresh one is not asked after; a
// damaged one is fetched afresh.
TEST(TileDiscCache, FetcherRevalidatesAndWorksOffline) {
  tilefixture::EnsureQtCore();
  const std::string dir = testhelpers::ScratchDir("tilediscache-served");
  tilefixture::WritePyramid(dir, "m", 100, 70, TLayout::DeepZoom, 64, 0, ".png");  // level 0: 2 x 2 tiles
  const std::string tile = "m_files/7/0_0.png";  // level 0 of 7 levels in Deep Zoom's numbering
  ASSERT_TRUE(fs::exists(dir + "/" + tile));
  struct TCase {
    const char* CacheControl;
    std::vector<int> SecondAnswers;  // what the server answered for the tile, second fetch included
  };
  const TCase cases[] = {{"no-cache", {200, 304}}, {"max-age=3600", {200}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.CacheControl);
    TTileFetcherOptions options;
    options.FirstRetryMs = 20;
    options.TimeoutMs = 3000;
    options.Disc = std::make_shared<TTileDiscCache>(TTileDiscCache::TOptions{FreshFolder("served"), 16 << 20});
    std::string description;
    {
      TCachingServer server(dir, c.CacheControl);
      description = server.Url("m.dzi");
      ASSERT_TRUE(FetchLevel0(OpenTileSource(description, options), options));
      EXPECT_EQ(server.Answers(tile), std::vector<int>{200});
      ASSERT_TRUE(FetchLevel0(OpenTileSource(description, options), options));
      EXPECT_EQ(server.Answers(tile), c.SecondAnswers);
      // Damaged on disc: asked for again, whatever the freshness.
      const std::string kept = options.Disc->PathOf(server.Url(tile));
      fs::resize_file(kept, fs::file_size(kept) - 5);
      ASSERT_TRUE(FetchLevel0(OpenTileSource(description, options), options));
      std::vector<int> expected = c.SecondAnswers;
      expected.push_back(200);
      EXPECT_EQ(server.Answers(tile), expected);
    }
    // The server is gone: the description and every tile come from disc.
    ASSERT_TRUE(FetchLevel0(OpenTileSource(description, options), options));
  }
}

}  // namespace
