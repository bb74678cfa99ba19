// Opening images of other formats through libvips, on a 10240 x 5120 picture
// made on the fly as a PNG (compression 1) and a tiled BigTIFF: the whole
// glisko-render process that builds the pyramid against `vips avg` of the same
// file (libvips' decode alone, also a whole process), run in turns, with the
// peak resident memory of each process. Ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "benchjpeg.h"
#include "benchprocess.h"
#include "calc/pyramid/mipmapmap.h"

namespace {

constexpr int ImageW = 10240;
constexpr int ImageH = 5120;

struct TRun {
  double Milliseconds = 0;
  long PeakKilobytes = 0;  // the child's peak resident set
};

TRun RunProcess(const std::vector<std::string>& args) {
  TRun run;
  run.Milliseconds = benchprocess::RunChild(args[0], {args.begin() + 1, args.end()}, nullptr, &run.PeakKilobytes);
  return run;
}

// The same picture in another format, written once by libvips' own tool.
std::string ConvertOnce(const std::string& jpeg, const std::string& target) {
  struct stat st{};
  if (stat(target.c_str(), &st) == 0 && st.st_size > 0) return target;
  const std::string part = target.substr(0, target.rfind('.')) + ".part" + target.substr(target.rfind('.'));
  const std::string options = target.find(".png") != std::string::npos ? "[compression=1]" : "[tile,bigtiff]";
  RunProcess({"vips", "copy", jpeg, part + options});
  if (std::rename(part.c_str(), target.c_str()) != 0) std::abort();
  return target;
}

using benchprocess::Median;

struct TFigures {
  double Open = 0, Avg = 0;  // ms, medians
  long OpenPeak = 0, AvgPeak = 0;  // kB, the largest seen
};
std::map<std::string, TFigures> GFigures;

void BM_OpenAgainstVipsAvg(benchmark::State& state, const std::string& format) {
  const std::string jpeg = benchjpeg::MakeJpegOnce(ImageW, ImageH);
  const std::string path = ConvertOnce(jpeg, "/tmp/glisko_bench_" + std::to_string(ImageW) + "x" +
                                                 std::to_string(ImageH) + "." + format);
  const std::string out = "/tmp/glisko_bench_formats_level7.ppm";
  std::vector<double> open, avg;
  TFigures& f = GFigures[format];
  for (auto _ : state) {
    const TRun theirs = RunProcess({"vips", "avg", path});
    const TRun ours = RunProcess({GLISKO_RENDER, "level", path, "7", "--no-cache", "-o", out});
    avg.push_back(theirs.Milliseconds);
    open.push_back(ours.Milliseconds);
    f.AvgPeak = std::max(f.AvgPeak, theirs.PeakKilobytes);
    f.OpenPeak = std::max(f.OpenPeak, ours.PeakKilobytes);
  }
  f.Open = Median(open);
  f.Avg = Median(avg);
  state.counters["open_ms"] = f.Open;
  state.counters["vips_avg_ms"] = f.Avg;
  state.counters["open_peak_MiB"] = f.OpenPeak / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  for (const std::string format : {"png", "tif"}) {
    benchmark::RegisterBenchmark(("OpenAgainstVipsAvg/" + format).c_str(), BM_OpenAgainstVipsAvg, format)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double pyramidMiB = TMipMapMap::PyramidBytes(ImageW, ImageH) / 1048576.0;
  std::printf("\n== ratios from this run (%dx%d, pyramid %.0f MiB)\n", ImageW, ImageH, pyramidMiB);
  for (const auto& [format, f] : GFigures) {
    if (f.Avg <= 0) continue;
    const double ratio = f.Open / f.Avg;
    const double peakMiB = f.OpenPeak / 1024.0;
    const double peakTarget = 1.15 * pyramidMiB + 150;
    std::printf("%s: open %.0f ms / vips avg %.0f ms = %.3fx (target <= 1.30x) %s; peak RSS %.0f MiB (vips avg "
                "%.0f MiB; target <= %.0f MiB) %s\n",
                format.c_str(), f.Open, f.Avg, ratio, ratio <= 1.3 ? "met" : "MISSED", peakMiB, f.AvgPeak / 1024.0,
                peakTarget, peakMiB <= peakTarget ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
