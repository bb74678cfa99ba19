// Pyramids kept on disc, on a 537-megapixel JPEG (32768 x 16384) made on the
// fly: a second open against the first (whole glisko-render processes), the
// first open with keeping on against libjpeg's float decode alone and against
// an open that keeps nothing (each a process of its own, started with the
// free memory warm, then cold: see benchprocess.h), and the anonymous memory
// an open takes under GLISKO_MEMORY_LIMIT_MB=1024. Ratios are printed at the
// end; every pair is measured in turns.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchjpeg.h"
#include "benchprocess.h"
#include "calc/pyramid/mipmapmap.h"
#include "calc/pyramid/pyramidcache.h"
#include "platform/bitmap.h"
#include "platform/fpu.h"

namespace {

namespace fs = std::filesystem;

constexpr int ImageW = 32768;
constexpr int ImageH = 16384;

// On the same disc as the cache, so the figures are those of one file system.
std::string Dir() { return "/tmp/glisko_kept_bench"; }
// The benchmarks' shared picture, made once by the first run that needs it.
std::string JpegPath() { return benchjpeg::JpegPath(ImageW, ImageH); }
std::string CacheHome() { return Dir() + "/cache"; }
std::string CacheFolder() { return CacheHome() + "/glisko"; }

using benchprocess::Median;
using benchprocess::TMemory;

std::string GSelf;  // this program, run again as a child

double Milliseconds(const std::function<void()>& f) {
  const double start = benchprocess::Now();
  f();
  return benchprocess::Now() - start;
}

void RunRender(const std::string& extra) {
  const std::string command = "XDG_CACHE_HOME='" + CacheHome() + "' '" GLISKO_RENDER "' level '" + JpegPath() +
                              "' 7 -o '" + Dir() + "/level7.png' " + extra;
  if (std::system(command.c_str()) != 0) std::abort();
}

long RssAnonKilobytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

// The highest RssAnon seen, every millisecond, while f runs.
long PeakRssAnonKilobytes(const std::function<void()>& f) {
  std::atomic<bool> done{false};
  std::atomic<long> peak{RssAnonKilobytes()};
  std::thread watcher([&] {
    while (!done) {
      peak = std::max(peak.load(), RssAnonKilobytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  f();
  peak = std::max(peak.load(), RssAnonKilobytes());
  done = true;
  watcher.join();
  return peak;
}

struct TFigures {
  double FirstProcess = 0, SecondProcess = 0;  // ms, medians
  struct TFirstOpen {
    double Kept = 0, Unkept = 0, Decode = 0;  // ms, medians
  } FirstOpen[2];                             // warm, cold
  long PeakKept = 0, PeakUnkept = 0;           // kB of RssAnon
  long Baseline = 0;                           // kB of RssAnon before the opens
  bool SameBytes = false;
} GFigures;

void BM_SecondOpenAgainstFirst(benchmark::State& state) {
  std::vector<double> first, second;
  for (auto _ : state) {
    fs::remove_all(CacheFolder());
    benchprocess::Settle(TMemory::Warm, 2 * TMipMapMap::PyramidBytes(ImageW, ImageH));
    first.push_back(Milliseconds([] { RunRender(""); }));
    second.push_back(Milliseconds([] { RunRender(""); }));
  }
  GFigures.FirstProcess = Median(first);
  GFigures.SecondProcess = Median(second);
  state.counters["first_ms"] = GFigures.FirstProcess;
  state.counters["second_ms"] = GFigures.SecondProcess;
}

// Each a whole process, as in the loading benchmark, so that the kept
// pyramid's page cache and the decode's buffer both come fresh from the
// kernel, in the same state.
int ChildOpen(bool keep) {
  TBuildSettings settings;
  if (keep) settings.Cache = std::make_shared<TPyramidCache>(TPyramidCache::TOptions{CacheFolder(), true, {}});
  TMipMapMap map;
  map.LoadFromJPEG(JpegPath(), settings);
  benchmark::DoNotOptimize(map.Level(7).Bits());
  return 0;
}

void BM_FirstOpenKeptAgainstDecode(benchmark::State& state, TMemory memory) {
  // The decode's buffer, the pyramid and its page cache, twice over.
  const uint64_t bytes = 2 * TMipMapMap::PyramidBytes(ImageW, ImageH);
  std::vector<double> kept, unkept, decode;
  for (auto _ : state) {
    fs::remove_all(CacheFolder());
    benchprocess::Settle(memory, bytes);
    decode.push_back(benchprocess::RunChild(GSelf, {"--child", "decode"}));
    benchprocess::Settle(memory, bytes);
    kept.push_back(benchprocess::RunChild(GSelf, {"--child", "open-kept"}));
    benchprocess::Settle(memory, bytes);
    unkept.push_back(benchprocess::RunChild(GSelf, {"--child", "open"}));
  }
  fs::remove_all(CacheFolder());
  TFigures::TFirstOpen& figures = GFigures.FirstOpen[memory == TMemory::Warm ? 0 : 1];
  figures.Kept = Median(kept);
  figures.Unkept = Median(unkept);
  figures.Decode = Median(decode);
  state.counters["kept_ms"] = figures.Kept;
  state.counters["unkept_ms"] = figures.Unkept;
  state.counters["decode_ms"] = figures.Decode;
  state.counters["load"] = benchprocess::LoadAverage();
}

std::vector<uint8_t> Level7(const TMipMapMap& map) {
  const platform::TBitmap& level = map.Level(7);
  return std::vector<uint8_t>(level.Bits(), level.Bits() + level.Stride() * level.Height());
}

// Run first, before anything else has grown the heap.
void BM_AnonymousMemoryUnderALimit(benchmark::State& state) {
  for (auto _ : state) {
    GFigures.Baseline = RssAnonKilobytes();
    std::vector<uint8_t> kept, unkept;
    for (const bool keep : {true, false}) {
      fs::remove_all(CacheFolder());
      const TBuildSettings settings{.MemoryLimit = uint64_t{1024} << 20,
                                    .Cache = std::make_shared<TPyramidCache>(
                                        TPyramidCache::TOptions{CacheFolder(), keep, {}})};
      TMipMapMap map;
      const long peak = PeakRssAnonKilobytes([&] { map.LoadFromJPEG(JpegPath(), settings); });
      (keep ? GFigures.PeakKept : GFigures.PeakUnkept) = peak;
      (keep ? kept : unkept) = Level7(map);
    }
    GFigures.SameBytes = kept == unkept && !kept.empty();
  }
  state.counters["peak_kept_MiB"] = GFigures.PeakKept / 1024.0;
  state.counters["peak_unkept_MiB"] = GFigures.PeakUnkept / 1024.0;
}

void Ratio(const char* what, double ours, double theirs, double target) {
  if (theirs <= 0) return;
  const double ratio = ours / theirs;
  std::printf("%-56s %9.1f ms / %9.1f ms = %5.3fx (target <= %.2fx) %s\n", what, ours, theirs, ratio, target,
              ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetFloatingPointMode();
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    const std::string mode = argv[2];
    if (mode == "decode") benchjpeg::DecodeIntoFreshMemory(JpegPath(), ImageW, ImageH);
    if (mode == "open-kept" || mode == "open") return ChildOpen(mode == "open-kept");
    return 0;
  }
  GSelf = benchprocess::Self();
  fs::create_directories(Dir());
  benchjpeg::MakeJpegOnce(ImageW, ImageH);
  benchmark::RegisterBenchmark("AnonymousMemoryUnderALimit", BM_AnonymousMemoryUnderALimit)
      ->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SecondOpenAgainstFirst", BM_SecondOpenAgainstFirst)
      ->Iterations(3)->Unit(benchmark::kMillisecond);
  for (const TMemory memory : {TMemory::Warm, TMemory::Cold}) {
    benchmark::RegisterBenchmark((std::string("FirstOpenKeptAgainstDecode/") + Name(memory)).c_str(),
                                 BM_FirstOpenKeptAgainstDecode, memory)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  fs::remove_all(CacheFolder());
  std::printf("\n== ratios from this run (%dx%d JPEG, pyramid %.0f MiB), load average now %.1f\n", ImageW, ImageH,
              TMipMapMap::PyramidBytes(ImageW, ImageH) / 1048576.0, benchprocess::LoadAverage());
  Ratio("second open / first open (glisko-render level 7)", GFigures.SecondProcess, GFigures.FirstProcess, 0.1);
  for (const TMemory memory : {TMemory::Warm, TMemory::Cold}) {
    const TFigures::TFirstOpen& figures = GFigures.FirstOpen[memory == TMemory::Warm ? 0 : 1];
    const std::string state = std::string(", ") + Name(memory);
    Ratio(("first open, kept / libjpeg float decode alone" + state).c_str(), figures.Kept, figures.Decode, 1.15);
    Ratio(("first open, kept / not kept" + state).c_str(), figures.Kept, figures.Unkept, 1.15);
    Ratio(("first open, not kept / libjpeg float decode alone" + state).c_str(), figures.Unkept, figures.Decode,
          1.15);
  }
  if (GFigures.PeakKept > 0) {
    std::printf("peak RssAnon, GLISKO_MEMORY_LIMIT_MB=1024: kept %.0f MiB, not kept %.0f MiB (from %.0f MiB; "
                "target <= 700 MiB) %s; level 7 the same bytes: %s\n",
                GFigures.PeakKept / 1024.0, GFigures.PeakUnkept / 1024.0, GFigures.Baseline / 1024.0,
                std::max(GFigures.PeakKept, GFigures.PeakUnkept) <= 700 * 1024 ? "met" : "MISSED",
                GFigures.SameBytes ? "yes" : "NO");
  }
  benchmark::Shutdown();
  return 0;
}
