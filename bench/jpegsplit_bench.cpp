// Opening a large JPEG, decoded in two bands on the two cores, against
// libjpeg's own single-threaded decode: the whole `glisko-render level FILE 7
// --no-cache` process (header, pyramid memory, decode, levels, output) against
// the whole `djpeg -dct float` process on the same file, run in turns so that
// both meet the same state of the machine, each child starting with the
// free memory warm (see benchprocess.h). Baseline 4:2:0 files of 134 and
// 537 megapixels without restart markers, 537 megapixels with a restart
// marker every MCU row, and a progressive 134-megapixel file (one decode: no
// regression). On the 537-megapixel file without markers the window's open
// to "Ready" (the loader with the window's part played as the loading
// benchmark's child plays it) is timed in the same turns. Medians of the runs
// and the median of the pairs' ratios are printed at the end with the load
// average, and beside them each program's processor time (all threads, user
// and system): the work done, which on a machine busy elsewhere decides the
// times more than the two cores do.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "benchjpeg.h"
#include "benchprocess.h"
#include "calc/pyramid/mipmapmap.h"

namespace {

struct TFile {
  const char* Name;
  int Width, Height;
  int RestartRows;  // a restart marker every that many MCU rows; 0: none
  bool Progressive;
  double Goal;      // the ratio to djpeg to stay under
  bool Window;      // time the window's open to "Ready" too
};

const TFile kFiles[] = {
    {"134MP", 16384, 8192, 0, false, 0.75, false},
    {"537MP", 32768, 16384, 0, false, 0.75, true},
    {"537MP_restarts", 32768, 16384, 1, false, 0.60, false},
    {"134MP_progressive", 16384, 8192, 0, true, 1.10, false},
};

struct TFigures {
  double Ours = 0, Djpeg = 0, PairRatio = 0;
  double OursCpu = 0, DjpegCpu = 0;  // processor time, ms
  double Window = 0, WindowRatio = 0;  // open to "Ready"; 0: not timed
  double LoadBefore = 0, LoadAfter = 0;
};
std::map<std::string, TFigures> GFigures;

void BM_OpenAgainstDjpeg(benchmark::State& state, const TFile& file) {
  const std::string path = benchjpeg::MakeJpegOnce(file.Width, file.Height, file.RestartRows, file.Progressive);
  const uint64_t bytes = TMipMapMap::PyramidBytes(file.Width, file.Height);
  const std::string out = "/tmp/glisko_bench_jpegsplit_level7.ppm";
  std::vector<double> ours, theirs, ratios, window, windowRatios, oursCpu, theirsCpu;
  TFigures& f = GFigures[file.Name];
  f.LoadBefore = benchprocess::LoadAverage();
  for (auto _ : state) {
    benchprocess::Settle(benchprocess::TMemory::Warm, bytes);
    double cpuA = 0, cpuB = 0;
    const double a =
        benchprocess::RunChild(GLISKO_RENDER, {"level", path, "7", "--no-cache", "-o", out}, nullptr, nullptr, &cpuA);
    benchprocess::Settle(benchprocess::TMemory::Warm, bytes);
    const double b =
        benchprocess::RunChild("djpeg", {"-dct", "float", "-outfile", "/dev/null", path}, nullptr, nullptr, &cpuB);
    oursCpu.push_back(cpuA);
    theirsCpu.push_back(cpuB);
    ours.push_back(a);
    theirs.push_back(b);
    ratios.push_back(a / b);
    if (file.Window) {
      benchprocess::Settle(benchprocess::TMemory::Warm, 2 * bytes);
      window.push_back(benchprocess::RunChild(LOADING_BENCH, {"--child", "open", path}));
      windowRatios.push_back(window.back() / b);
    }
  }
  f.Window = benchprocess::Median(window);
  f.WindowRatio = benchprocess::Median(windowRatios);
  f.LoadAfter = benchprocess::LoadAverage();
  f.Ours = benchprocess::Median(ours);
  f.Djpeg = benchprocess::Median(theirs);
  f.PairRatio = benchprocess::Median(ratios);
  f.OursCpu = benchprocess::Median(oursCpu);
  f.DjpegCpu = benchprocess::Median(theirsCpu);
  state.counters["open_ms"] = f.Ours;
  state.counters["djpeg_ms"] = f.Djpeg;
  state.counters["ratio"] = f.PairRatio;
}

}  // namespace

int main(int argc, char** argv) {
  for (const TFile& file : kFiles) {
    benchmark::RegisterBenchmark((std::string("OpenAgainstDjpeg/") + file.Name).c_str(), BM_OpenAgainstDjpeg, file)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n== ratios from this run (medians of 5 turns; load average before / after)\n");
  for (const TFile& file : kFiles) {
    const auto it = GFigures.find(file.Name);
    if (it == GFigures.end() || it->second.Djpeg <= 0) continue;
    const TFigures& f = it->second;
    std::printf("%-18s open %6.0f ms  djpeg %6.0f ms  = %.3fx (pairs' median %.3fx; goal <= %.2fx %s)  load %.2f / %.2f\n",
                file.Name, f.Ours, f.Djpeg, f.Ours / f.Djpeg, f.PairRatio, file.Goal,
                f.PairRatio <= file.Goal ? "met" : "MISSED", f.LoadBefore, f.LoadAfter);
    std::printf("%-18s processor time: open %6.0f ms  djpeg %6.0f ms  = %.3fx\n", file.Name, f.OursCpu, f.DjpegCpu,
                f.DjpegCpu > 0 ? f.OursCpu / f.DjpegCpu : 0.0);
    if (f.Window > 0) {
      std::printf("%-18s window open to Ready %6.0f ms  = %.3fx djpeg (pairs' median)\n", file.Name, f.Window,
                  f.WindowRatio);
    }
  }
  benchmark::Shutdown();
  return 0;
}
