// Flights over a slow remote map, with and without fetching ahead, side by
// side in one run: a fixed tour of long moves over a 2^20 x 2^20 Deep Zoom
// map served from 127.0.0.1 by the tests' tile server (a wait per tile, one
// link of capped bandwidth, PNG tiles drawn on request), flown by the
// navigator on the real clock at 60 frames a second into a 1280 x 800 map
// box. For every frame it counts
// the share of the map box drawn from the frame's own level (the rest comes
// from coarser tiles), and after every flight how long the landing view
// waited for its last tile. Three runs a link: without fetching ahead (the
// frame asks for its tiles when it is drawn, as a browser's viewer does),
// with it (tiles kept on disc too), and with it again after the server
// stopped, from the disc alone. Two links with the same wait and bandwidth:
// HTTP/1.1 (Qt's six connections a host) and HTTPS with HTTP/2 (one
// connection, many streams), as public tile servers are mostly reached.
// Beside it: each flight's share and landing wait, how many of the tiles
// that arrived a frame drew once there, how many distinct tiles the frames
// draw a second of flight and the bytes a second they make, and how many
// a second the server and the fetcher (and the disc) deliver at most when
// asked for all at once. The table goes to stdout, with the machine's load.
//
// prefetch_bench [latency ms = 50] [bytes a second = 4000000] [speed slider = 20] [links = http1,h2]
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "../tests/unit/tiles/localserver.h"
#include "benchprocess.h"
#include "calc/flight/navigationhost.h"
#include "calc/flight/navigationloops.h"
#include "calc/flight/navigator.h"
#include "calc/pyramid/mipmapmap.h"
#include "calc/tiles/prefetchplan.h"
#include "calc/tiles/tileprefetch.h"
#include "calc/tiles/tilesourceopen.h"
#include "calc/view/viewmath.h"
#include "platform/fpu.h"
#include "platform/paintbox.h"

namespace {

constexpr int BoxW = 1280;  // map box pixels
constexpr int BoxH = 800;
constexpr double FrameSeconds = 1.0 / 60;

// The tour: level-0 map pixels of the 2^20 map, flown one after another.
const TViewPoint Start{524288, 524288, 900000};
const TViewPoint Tour[] = {
    {200000, 300000, 2000}, {850000, 700000, 1500}, {860000, 720000, 400}, {150000, 900000, 3000},
    {600000, 150000, 1200}, {524288, 524288, 900000},
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct TRunResult {
  std::vector<double> Shares;   // per frame: share of the box drawn from its own level
  std::vector<size_t> Legs;     // per frame: the flight of the tour it belongs to
  std::vector<double> Landing;  // per flight: seconds from its end until the landing view had every tile
  uint64_t PeakCacheBytes = 0;
  size_t Fetched = 0;  // tiles in the cache at the end, fetched during the run
  size_t Arrived = 0;  // tiles that arrived during the run
  size_t Used = 0;     // of those, tiles a frame or a landing view drew at its own level once they were there
  std::vector<TTileKey> Kept;
  size_t Needed = 0;   // distinct tiles the frames and landing views drew at their own level
  double FlightSeconds = 0;  // the flights' own time, landing waits left out
};

// The window's part for a flight, without a window: draws each frame fast
// into a box in memory, pumps events between frames at 60 a second, and
// (when given a prefetch) fetches ahead as the window does.
class TTourHost : public INavigationHost {
 public:
  TTourHost(TMipMapMap& map, TTileCache& cache, int speed, TTilePrefetch* prefetch)
      : FMap(map), FCache(cache), FSpeed(speed), FPrefetch(prefetch) {}

  TViewPoint View() const override { return FView; }
  void SetView(const TViewPoint& view) override { FView = view; }
  int RhoPosition() const override { return 15; }
  int SpeedPosition() const override { return FSpeed; }
  bool ZoomFilterChecked() const override { return true; }
  TAltitudeRange AltitudeRange() const override { return AltitudeLimits(1 << 20, 1 << 20, BoxW, BoxH); }
  void ShowFrame(const TViewPoint& view, bool filter) override {
    const double share = OwnLevelShare(view, filter);
    if (share >= 0) {
      Result.Shares.push_back(share);
      Result.Legs.push_back(Leg);
    }
    Result.PeakCacheBytes = std::max(Result.PeakCacheBytes, FCache.Bytes());
    FMap.PaintViewFast(FBox, view, filter);
  }
  void MoveOverviewFrame(const TViewPoint&) override {}
  void ShowAtRest() override { FMap.PaintView(FBox, FView); }
  void PumpWithStatus(const std::string&) override { Pump(); }
  void Pump() override {
    QCoreApplication::processEvents();
    // A display's pace: the next frame at the next sixtieth of a second.
    const double wake = FNextFrame;
    FNextFrame = std::max(Now(), wake) + FrameSeconds;
    if (wake > Now()) std::this_thread::sleep_for(std::chrono::duration<double>(wake - Now()));
  }
  bool Closing() const override { return false; }
  void SetZoomTimer(bool, int) override {}
  void FlightLeg(const TZelkmath& path, const TViewPoint& target, int32_t durationMs) override {
    if (FPrefetch) {
      FPrefetch->Follow(PlanFlightTiles(FMap.Tiled()->Source(), path, target, durationMs, {BoxW, BoxH, true}));
    }
  }
  void FlightAt(int32_t elapsedMs) override {
    if (FPrefetch) FPrefetch->Advance(elapsedMs);
  }
  void FlightLanded() override {
    if (FPrefetch) FPrefetch->Land();
  }

  // The share of the box that the frame of view draws from its own level
  // (the level rule of the fast view, filtered or not, as the frame drew;
  // of the resting view for a landing): the level's view rectangle,
  // clamped to the level (the box beyond the map is black either way),
  // weighted by the area of each tile kept; -1 for a view wholly off the map.
  double OwnLevelShare(const TViewPoint& view, bool filter = true) const {
    const TTiledPyramid& tiled = *FMap.Tiled();
    const int k = LevelFor(view.Altitude, BoxW, BoxH, filter ? 2 : 1, tiled.LevelCount());
    const TSourceRect r = ViewRect(view, BoxW, BoxH, k);
    const int64_t x0 = std::clamp<int64_t>(r.L, 0, tiled.LevelWidth(k)), x1 = std::clamp<int64_t>(int64_t{r.L} + r.SW, x0, tiled.LevelWidth(k));
    const int64_t y0 = std::clamp<int64_t>(r.T, 0, tiled.LevelHeight(k)), y1 = std::clamp<int64_t>(int64_t{r.T} + r.SH, y0, tiled.LevelHeight(k));
    if (x1 <= x0 || y1 <= y0) return -1;
    double all = 0, kept = 0;
    for (int64_t row = y0 / 256; row <= (y1 - 1) / 256; ++row) {
      for (int64_t column = x0 / 256; column <= (x1 - 1) / 256; ++column) {
        const double area = static_cast<double>(std::min(x1, (column + 1) * 256) - std::max(x0, column * 256)) *
                            static_cast<double>(std::min(y1, (row + 1) * 256) - std::max(y0, row * 256));
        all += area;
        const TTileKey key = tiled.Source().Key(k, column, row);
        Drawn.insert(key);
        if (FCache.Contains(key)) {
          kept += area;
          Shown.insert(key);
        }
      }
    }
    return kept / all;
  }

  TRunResult Result;
  TViewPoint FView = Start;
  size_t Leg = 0;
  mutable std::unordered_set<TTileKey, TTileKeyHash> Drawn;  // own-level tiles of every frame and landing view
  mutable std::unordered_set<TTileKey, TTileKeyHash> Shown;  // of those, the ones there when a frame drew

 private:
  TMipMapMap& FMap;
  TTileCache& FCache;
  int FSpeed;
  TTilePrefetch* FPrefetch;
  platform::TPaintBox FBox{BoxW, BoxH};
  double FNextFrame = 0;
};

TRunResult FlyTour(const std::string& description, bool ahead, std::shared_ptr<TTileDiscCache> disc, int speed,
                   const std::string& caFile) {
  TTileFetcherOptions options;
  options.Disc = std::move(disc);
  options.ExtraCaFile = caFile;
  // The window's bound: 512 MiB, or a quarter of the machine's memory.
  auto cache = std::make_shared<TTileCache>(TTileCache::DefaultLimit());
  auto tiled = std::make_shared<TTiledPyramid>(OpenTileSource(description, options), cache, options);
  TMipMapMap map;
  map.OpenTiled(tiled);
  TPyramidTileRequests requests(*tiled);
  TTilePrefetch prefetch(requests);
  QObject context;
  std::mutex arrivedMutex;
  std::unordered_set<TTileKey, TTileKeyHash> arrived;
  tiled->SetArrived([&context, &prefetch, ahead, &arrivedMutex, &arrived](const TTileKey& key, bool ok) {
    if (ok) {
      const std::lock_guard lock(arrivedMutex);
      arrived.insert(key);
    }
    if (ahead) QMetaObject::invokeMethod(&context, [&prefetch] { prefetch.TileSettled(); }, Qt::QueuedConnection);
  });
  TTourHost host(map, *cache, speed, ahead ? &prefetch : nullptr);
  TNavigationLoops loops;
  TNavigator navigator(host, loops);
  // The start view at rest, every tile there, as after opening the map.
  host.ShowAtRest();
  tiled->Settle([&] { host.ShowAtRest(); });
  {
    const std::lock_guard lock(arrivedMutex);
    arrived.clear();
  }
  for (const TViewPoint& target : Tour) {
    const double start = Now();
    navigator.NavigateTo(target);
    host.Result.FlightSeconds += Now() - start;
    host.OwnLevelShare(host.FView);  // the landing view's tiles count as used
    const double end = Now();
    while (!map.TilesMissing(host.FView, BoxW, BoxH, 0, 0).Complete() && Now() - end < 10) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    host.Result.Landing.push_back(Now() - end);
    ++host.Leg;
  }
  prefetch.Stop();
  tiled->SetArrived(nullptr);
  host.Result.Fetched = cache->Count();
  {
    const std::lock_guard lock(arrivedMutex);
    host.Result.Arrived = arrived.size();
    host.Result.Kept.assign(arrived.begin(), arrived.end());
    host.Result.Needed = host.Drawn.size();
    host.Result.Used = static_cast<size_t>(
        std::count_if(arrived.begin(), arrived.end(), [&](const TTileKey& key) { return host.Shown.count(key) > 0; }));
  }
  return host.Result;
}

void Print(const std::string& link, const char* run, const TRunResult& r) {
  const std::string name = link + " " + run;
  std::vector<double> shares = r.Shares;
  std::sort(shares.begin(), shares.end());
  double sum = 0;
  for (double s : shares) sum += s;
  const size_t whole = static_cast<size_t>(std::count_if(shares.begin(), shares.end(), [](double s) { return s >= 1; }));
  std::vector<double> landing = r.Landing;
  std::sort(landing.begin(), landing.end());
  std::printf("%-34s %6zu %9.1f %%  %9.1f %%  %9.1f %%  %8.2f s  %8.2f s  %7zu  %7.1f\n", name.c_str(), shares.size(),
              shares.empty() ? 0 : 100 * sum / static_cast<double>(shares.size()),
              shares.empty() ? 0 : 100 * shares[shares.size() / 10],
              shares.empty() ? 0 : 100.0 * static_cast<double>(whole) / static_cast<double>(shares.size()),
              landing.empty() ? 0 : landing[landing.size() / 2], landing.empty() ? 0 : landing.back(), r.Fetched,
              static_cast<double>(r.PeakCacheBytes) / (1 << 20));
}

// Per flight of the tour: its frames' mean share and its landing wait; then
// how many of the tiles that arrived a frame or a landing view drew.
void PrintLegs(const std::string& name, const TRunResult& r) {
  std::printf("%-34s", name.c_str());
  for (size_t leg = 0; leg < r.Landing.size(); ++leg) {
    double sum = 0;
    size_t frames = 0;
    for (size_t i = 0; i < r.Shares.size(); ++i) {
      if (r.Legs[i] == leg) sum += r.Shares[i], ++frames;
    }
    std::printf("  %5.1f %% %4zu %5.2f s", frames ? 100 * sum / static_cast<double>(frames) : 0.0, frames, r.Landing[leg]);
  }
  std::printf("   arrived %zu, drawn %zu\n", r.Arrived, r.Used);
}

// What the server and the fetcher deliver at most: tiles a second for count
// tiles asked for at once, none of them kept anywhere yet.
double Capacity(const std::string& description, const std::string& caFile, int count,
                std::shared_ptr<TTileDiscCache> disc = nullptr, const std::vector<TTileKey>& keys = {}) {
  auto cache = std::make_shared<TTileCache>(TTileCache::DefaultLimit());
  TTileFetcherOptions options;
  options.Disc = std::move(disc);
  options.ExtraCaFile = caFile;
  TTiledPyramid tiled(OpenTileSource(description, options), cache, options);
  std::atomic<int> settled{0};
  tiled.SetArrived([&settled](const TTileKey&, bool) { ++settled; });
  const double start = Now();
  // A corner of level 3 that no view of the tour shows, so that none of
  // them is in the server's own cache of drawn tiles.
  for (int i = 0; i < count; ++i) {
    tiled.Fetcher().Request(keys.empty() ? tiled.Source().Key(3, 470 + i % 40, 10 + i / 40) : keys[static_cast<size_t>(i)], 0);
  }
  while (settled.load() < count && Now() - start < 60) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double seconds = Now() - start;
  tiled.SetArrived(nullptr);
  return count / seconds;
}

// One link's runs: what the server and fetcher deliver at most, the tour
// without and with fetching ahead, then from disc with the server stopped.
struct TLinkResult {
  std::string Name;
  TRunResult Without, With, Offline;
  double Capacity = 0, DiscCapacity = 0;
  double TileBytes = 0;  // mean bytes of a tile fetched (the disc's copies)
  double DiscMiB = 0;
};

TLinkResult FlyLink(const std::string& name, bool http2, int latencyMs, long bytesPerSecond, int speed) {
  TLinkResult link;
  link.Name = name;
  QTemporaryDir scratch;
  const std::string folder = scratch.path().toStdString();
  std::string caFile;
  std::vector<std::string> options = {"--latency", std::to_string(latencyMs), "--bandwidth",
                                      std::to_string(bytesPerSecond), "--lifetime", "1800"};
  std::string certs;
  if (http2) {
    certs = folder + "/certs";
    tilefixture::TTileServer::MakeCertificate(certs);
    caFile = certs + "/cert.pem";
    options.push_back("--h2");
  }
  auto server = std::make_unique<tilefixture::TTileServer>(folder, std::vector<std::string>{}, certs, options);
  const std::string description = server->Url("synthetic/dzi/map.dzi");
  auto disc = std::make_shared<TTileDiscCache>(TTileDiscCache::TOptions{folder + "/kept", uint64_t{1} << 30});

  link.Capacity = Capacity(description, caFile, 400);
  link.Without = FlyTour(description, false, nullptr, speed, caFile);
  link.With = FlyTour(description, true, disc, speed, caFile);
  server.reset();  // the server stops: what follows comes from disc alone
  std::vector<TTileKey> kept(link.With.Kept.begin(), link.With.Kept.end());
  kept.resize(std::min<size_t>(kept.size(), 400));
  link.DiscCapacity = Capacity(description, caFile, static_cast<int>(kept.size()), disc, kept);
  link.Offline = FlyTour(description, true, disc, speed, caFile);
  link.DiscMiB = static_cast<double>(disc->Bytes()) / (1 << 20);
  // Bytes a tile on the link: the bodies the disc kept.
  TTileFetcherOptions fromDisc;
  fromDisc.ExtraCaFile = caFile;
  fromDisc.Disc = disc;
  const auto source = OpenTileSource(description, fromDisc);
  double bytes = 0;
  size_t tiles = 0;
  for (const TTileKey& key : link.With.Kept) {
    if (auto entry = disc->Find(source->TileAddress(key.Level, key.Column, key.Row))) {
      bytes += static_cast<double>(entry->Body.size());
      ++tiles;
    }
  }
  link.TileBytes = tiles ? bytes / static_cast<double>(tiles) : 0;
  return link;
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetFloatingPointMode();
  QCoreApplication app(argc, argv);
  const int latencyMs = argc > 1 ? std::atoi(argv[1]) : 50;
  const long bytesPerSecond = argc > 2 ? std::atol(argv[2]) : 4000000;
  const int speed = argc > 3 ? std::atoi(argv[3]) : 20;
  const std::string links = argc > 4 ? argv[4] : "http1,h2";

  const double loadBefore = benchprocess::LoadAverage();
  std::vector<TLinkResult> results;
  if (links.find("http1") != std::string::npos) results.push_back(FlyLink("HTTP/1.1", false, latencyMs, bytesPerSecond, speed));
  if (links.find("h2") != std::string::npos) results.push_back(FlyLink("HTTP/2", true, latencyMs, bytesPerSecond, speed));
  const double loadAfter = benchprocess::LoadAverage();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("Tour of %zu flights over a 2^20 x 2^20 map, %d x %d box, speed slider %d, rho slider 15; "
              "server: %d ms a tile, %.1f MB/s; tile memory limit %llu MiB\n",
              std::size(Tour), BoxW, BoxH, speed, latencyMs, static_cast<double>(bytesPerSecond) / 1e6,
              static_cast<unsigned long long>(TTileCache::DefaultLimit() >> 20));
  std::printf("%-34s %6s %11s %11s %11s %10s %10s %7s %7s\n", "run", "frames", "own level", "10th pct",
              "whole", "landing", "worst", "tiles", "MiB");
  for (const TLinkResult& link : results) {
    Print(link.Name, "without fetching ahead", link.Without);
    Print(link.Name, "fetching ahead", link.With);
    Print(link.Name, "from disc, server gone", link.Offline);
  }
  for (const TLinkResult& link : results) {
    const double needed = static_cast<double>(link.With.Needed) / link.With.FlightSeconds;
    std::printf("%s: the frames drew %.0f own-level tiles a second of flight without, %.0f fetching ahead; "
                "a tile is %.0f bytes, so %.0f tiles a second are %.2f MB/s of the link's %.2f MB/s; "
                "the server and fetcher deliver at most %.0f tiles a second, the disc %.0f; %.1f MiB kept on disc\n",
                link.Name.c_str(), static_cast<double>(link.Without.Needed) / link.Without.FlightSeconds, needed,
                link.TileBytes, needed, needed * link.TileBytes / 1e6, static_cast<double>(bytesPerSecond) / 1e6,
                link.Capacity, link.DiscCapacity, link.DiscMiB);
  }
  std::printf("per flight: own level, frames, landing\n");
  for (const TLinkResult& link : results) {
    PrintLegs(link.Name + " without fetching ahead", link.Without);
    PrintLegs(link.Name + " fetching ahead", link.With);
    PrintLegs(link.Name + " from disc, server gone", link.Offline);
  }
  std::printf("peak memory of the process: %.0f MiB; load average %.2f before, %.2f after\n",
              static_cast<double>(usage.ru_maxrss) / 1024, loadBefore, loadAfter);
  return 0;
}
