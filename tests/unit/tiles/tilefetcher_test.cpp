/*
 * Runs a tile fetcher against small pyramids, served by a local server or read straight from disc,
 * and checks which tiles arrive, in what order and with what pixels. Requests go in with a
 * priority, decoded tiles land in a shared cache, and the callback reports each key with a success
 * flag to a TArrivals object that the test waits on. That object is declared before the fetcher,
 * so it is destroyed after it and the callback never loses its target. The last test needs no
 * fetcher: it checks only the errors thrown when a description cannot be opened.
 */
#include "calc/tiles/tilefetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "calc/tiles/tiledecoder.h"
#include "calc/tiles/tilesourceopen.h"
#include "platform/errors.h"
#include "testhelpers.h"
// libvips (GLib) before Qt, whose "signals" keyword GLib uses as a name.
#include "unit/tiles/tilefixture.h"
#include "unit/tiles/localserver.h"
#include "unit/tiles/arrivals.h"

namespace {

using tilefixture::TLayout;
using namespace std::chrono_literals;

using tilefixture::TArrivals;

// Tests that must observe the pause before a retry replace FirstRetryMs with a longer one; the
// others keep 20 ms, so a passing hiccup costs them little.
TTileFetcherOptions Quick() {
  TTileFetcherOptions options;
  options.FirstRetryMs = 20;
  options.TimeoutMs = 3000;
  return options;
}

TEST(TileFetcher, FetchesEveryTileOverHttpAsItIsOnDisc) {
  tilefixture::EnsureQtCore();
  const std::string dir = testhelpers::ScratchDir("tilefetcher");
  // The two pyramids differ in overlap as well as layout: Deep Zoom tiles carry one pixel of their
  // neighbours, IIIF tiles none.
  tilefixture::WritePyramid(dir, "dz", 300, 200, TLayout::DeepZoom, 64, 1, ".png");
  tilefixture::WritePyramid(dir, "iiif", 300, 200, TLayout::Iiif2, 64, 0, ".png");
  const tilefixture::TLocalServer server(dir);
  for (const char* name : {"dz.dzi", "iiif/info.json"}) {
    SCOPED_TRACE(name);
    const std::shared_ptr<TTileSource> source = OpenTileSource(server.Url(name), Quick());
    ASSERT_TRUE(source->Remote());
    // The same pyramid opened by path: its tile addresses are plain file names, so the expected
    // bytes are read without going through the server.
    const auto onDisc = OpenTileSource(dir + "/" + name);
    // The cache is shared with the fetcher and outlives it, and must have room for all the tiles
    // at once, since they are looked up only after the last has arrived.
    auto cache = std::make_shared<TTileCache>(uint64_t{64} << 20);
    TArrivals arrivals;
    size_t count = 0;
    {
      TTileFetcher fetcher(source, cache, arrivals.Callback(), Quick());
      for (int k = 0; k < source->LevelCount(); ++k) {
        for (int64_t row = 0; row < source->Rows(k); ++row) {
          for (int64_t column = 0; column < source->Columns(k); ++column) {
            // The level doubles as the priority, and lower numbers are served first, so the
            // full-size level 0 goes ahead of the smaller ones.
            fetcher.Request(source->Key(k, column, row), k);
            ++count;
          }
        }
      }
      ASSERT_TRUE(arrivals.WaitFor(count));
      EXPECT_EQ(fetcher.Pending(), 0u);
    }
    for (const auto& [key, ok] : arrivals.Seen()) {
      ASSERT_TRUE(ok);
      const auto tile = cache->Find(key);
      ASSERT_NE(tile, nullptr);
      // Tiles at the right and bottom edges are smaller, so the size comes from the source's grid:
      // without overlap, the last column of level 0 is 300 - 4 x 64 = 44 pixels wide.
      const TLevelRect rect = source->TileRect(key.Level, key.Column, key.Row);
      const std::string bytes = testhelpers::ReadBytes(onDisc->TileAddress(key.Level, key.Column, key.Row));
      const platform::TBitmap expected = DecodeTile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                    static_cast<int>(rect.Width), static_cast<int>(rect.Height));
      EXPECT_TRUE(testhelpers::SamePixels(*tile, expected));
    }
  }
}

TEST(TileFetcher, RetriesAFailingTileThenServesTheOthersMostUrgentFirst) {
  tilefixture::EnsureQtCore();
  const std::string dir = testhelpers::ScratchDir("tilefetcher");
  tilefixture::WritePyramid(dir, "order", 300, 200, TLayout::DeepZoom, 64, 0, ".png");
  // Tile (0, 1) is answered late, holding the one place while the others
  // are asked for; tile (0, 0) always fails.
  const tilefixture::TTileServer server(dir, {"delay=400 path=/order_files/9/0_1\\.png",
                                              "500 path=/order_files/9/0_0\\.png"});
  const auto source = OpenTileSource(server.Url("order.dzi"));
  TTileFetcherOptions options = Quick();
  // With a single place the order of arrival is the order in which the fetcher chose the tiles,
  // which is what the checks below rely on.
  options.MaxInFlight = 1;
  // Two attempts mean one retry: the tile is reported as failed only after its second error.
  options.Attempts = 2;
  // The failing tile waits this long to be tried again, giving its place
  // to the others meanwhile.
  options.FirstRetryMs = 1000;
  TArrivals arrivals;
  TTileFetcher fetcher(source, std::make_shared<TTileCache>(uint64_t{64} << 20), arrivals.Callback(), options);
  const auto start = std::chrono::steady_clock::now();
  fetcher.Request(source->Key(0, 0, 1), 0);
  fetcher.Request(source->Key(0, 0, 0), 0);
  const int priorities[] = {9, 3, 7, 1};
  // Columns 1, 2, 3 and 4 of row 0 get priorities 9, 3, 7 and 1, so the order of asking differs
  // from the order of urgency.
  for (int i = 0; i < 4; ++i) fetcher.Request(source->Key(0, i + 1, 0), priorities[i]);
  fetcher.Request(source->Key(0, 3, 0), 8);  // asked again, less urgently: keeps 3
  // Six different tiles were asked for: the delayed one, the failing one and these four. The
  // failure counts as an arrival too.
  ASSERT_TRUE(arrivals.WaitFor(6));
  // The sixth arrival cannot come before the failing tile's pause of 1000 ms is over.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
  const auto seen = arrivals.Seen();
  EXPECT_EQ(seen[0].first, source->Key(0, 0, 1));
  const int expected[] = {4, 2, 3, 1};  // columns by priority 1, 3, 7, 9
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i + 1].first, source->Key(0, expected[i], 0)) << i;
    EXPECT_TRUE(seen[i + 1].second);
  }
  EXPECT_EQ(seen[5].first, source->Key(0, 0, 0));
  EXPECT_FALSE(seen[5].second);
  EXPECT_TRUE(fetcher.Failed(source->Key(0, 0, 0)));
  // A failed tile is not asked for again.
  fetcher.Request(source->Key(0, 0, 0), 0);
  EXPECT_EQ(fetcher.Pending(), 0u);
}

TEST(TileFetcher, CancelledRequestsNeverArrive) {
  tilefixture::EnsureQtCore();
  const std::string dir = testhelpers::ScratchDir("tilefetcher");
  const std::string name = tilefixture::WritePyramid(dir, "cancel", 300, 200, TLayout::DeepZoom, 64, 0, ".png");
  const auto source = OpenTileSource(name);
  // With its file gone this tile fails at once and then waits 300 ms for its retry, so it is still
  // pending when everything is cancelled.
  std::filesystem::remove(source->TileAddress(0, 0, 0));
  TTileFetcherOptions options = Quick();
  options.MaxInFlight = 1;
  options.FirstRetryMs = 300;
  TArrivals arrivals;
  TTileFetcher fetcher(source, std::make_shared<TTileCache>(uint64_t{64} << 20), arrivals.Callback(), options);
  fetcher.Request(source->Key(0, 0, 0), 0);
  fetcher.Request(source->Key(0, 1, 0), 1);
  fetcher.Request(source->Key(0, 2, 0), 2);
  fetcher.Cancel(source->Key(0, 2, 0));
  EXPECT_EQ(fetcher.Pending(), 2u);
  fetcher.CancelAll();
  EXPECT_EQ(fetcher.Pending(), 0u);
  // 800 ms is well past the 300 ms pause, so a retry that had survived CancelAll would show up
  // here.
  EXPECT_FALSE(arrivals.WaitFor(1, 800ms));
  // Asked again after a cancel, a tile comes.
  fetcher.Request(source->Key(0, 1, 0), 0);
  EXPECT_TRUE(arrivals.WaitFor(1));
}

// A server that answers over HTTP/2 is asked many tiles at once, as
// streams of its one connection: more are under way at once than HTTP/1.1's
// connections would carry, though never more than the server allows. One
// that answers over HTTP/1.1, over TLS too, is asked no more than before.
TEST(TileFetcher, AsksMoreAtOnceOfAServerThatSpeaksHttp2) {
  tilefixture::EnsureQtCore();
  const std::string dir = testhelpers::ScratchDir("tilefetcher");
  const std::string certs = dir + "/certs";
  tilefixture::TTileServer::MakeCertificate(certs);
  TTileFetcherOptions options = Quick();
  // The certificate was made a moment ago, so the client must be told to accept it. The same
  // options therefore go to the source, the fetcher and the request for the statistics, which all
  // connect over TLS.
  options.ExtraCaFile = certs + "/cert.pem";
  options.MaxInFlight = 8;
  options.MaxInFlightHttp2 = 24;
  struct TCase {
    const char* Name;
    std::vector<std::string> ServerOptions;
    int Limit;      // the fetcher's requests at once once the server has answered
    int AtMost;     // the server's peak of requests under way at once
    int MoreThan;   // ... and its least
  };
  const TCase cases[] = {
      {"HTTP/2", {"--h2"}, 24, 24, 8},
      {"HTTP/2, ten streams allowed", {"--h2", "--max-streams", "10"}, 24, 10, 8},
      {"HTTP/1.1 over TLS", {}, 8, 8, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> serverOptions = {"--latency", "200"};
    serverOptions.insert(serverOptions.end(), c.ServerOptions.begin(), c.ServerOptions.end());
    const tilefixture::TTileServer server(dir, {}, certs, serverOptions);
    const auto source = OpenTileSource(server.Url("synthetic/dzi/map.dzi"), options);
    TArrivals arrivals;
    TTileFetcher fetcher(source, std::make_shared<TTileCache>(uint64_t{64} << 20), arrivals.Callback(), options);
    // The limit starts at the HTTP/1.1 value and rises only once a tile's answer has shown the
    // protocol, even though the description was already read from this server.
    EXPECT_EQ(fetcher.InFlightLimit(), 8) << "before any answer";
    constexpr int Count = 48;
    // Columns 0 to 15 of rows 0 to 2, which is 48 different tiles: twice the larger limit, so
    // there is enough waiting to reach it.
    for (int i = 0; i < Count; ++i) fetcher.Request(source->Key(8, i % 16, i / 16), 0);
    ASSERT_TRUE(arrivals.WaitFor(Count));
    for (const auto& [key, ok] : arrivals.Seen()) EXPECT_TRUE(ok);
    // The fetcher's own limit is 24 even where the server allows ten streams; it is the server's
    // peak below that shows the smaller number.
    EXPECT_EQ(fetcher.InFlightLimit(), c.Limit);
    // {"requests": N, "peak": P}
    const std::string stats = FetchSmallFile(server.Url("_server/stats"), true, options);
    const size_t at = stats.find("\"peak\": ");
    ASSERT_NE(at, std::string::npos) << stats;
    // The text searched for is 8 characters long, so the number starts at + 8, and stoi stops at
    // the brace after it.
    const int peak = std::stoi(stats.substr(at + 8));
    EXPECT_LE(peak, c.AtMost);
    EXPECT_GT(peak, c.MoreThan);
  }
}

TEST(TileFetcher, ADescriptionThatCannotBeReadNamesItsAddressAndWhy) {
  tilefixture::EnsureQtCore();
  const std::string dir = testhelpers::ScratchDir("tilefetcher");
  testhelpers::WriteBytes(dir + "/junk.dzi", "<html>not here</html>");
  const tilefixture::TLocalServer server(dir);
  const std::string closed = "http://127.0.0.1:" + std::to_string(tilefixture::ClosedPort()) + "/a.dzi";
  struct TCase {
    std::string Name, Message, Detail;
  };
  const TCase cases[] = {
      {server.Url("missing/info.json"), "Cannot open " + server.Url("missing/info.json"), "404"},
      {server.Url("junk.dzi"), "Cannot open " + server.Url("junk.dzi"), "Not a Deep Zoom description: its root element"},
      {closed, "Cannot open " + closed, "refused"},
      {dir + "/none.dzi", "Cannot open " + dir + "/none.dzi", ""},
      {"gopher://h/a.dzi", "Cannot open gopher addresses", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      OpenTileSource(c.Name, Quick());
      // Recorded without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "opened";
    } catch (const platform::EGliskoError& e) {
      // rfind from position 0 can match only at the start, so this tests that the message begins
      // with the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
      // An empty Detail is found in any string, so those cases check the message alone.
      EXPECT_NE(e.Detail().find(c.Detail), std::string::npos) << e.Detail();
    }
  }
}

}  // namespace
