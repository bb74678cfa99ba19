// The pyramid against its yardsticks, measured in one run: opening a map
// against libjpeg's decode alone, the memory opening takes against the
// pyramid's own size, and the filtered and fast views against Qt's smooth
// scaling of the same source rectangle. Ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

#include "benchjpeg.h"
#include "calc/pyramid/mipmapmap.h"
#include "calc/view/viewmath.h"
#include "platform/bitmap.h"
#include "platform/fpu.h"
#include "platform/paintbox.h"

#if __has_include(<QImage>)
#include <QImage>
#include <QPainter>
#define GLISKO_BENCH_QT 1
#endif

namespace {

constexpr int ImageW = 12000;  // 108 megapixels
constexpr int ImageH = 9000;
constexpr int BoxW = 1920;
constexpr int BoxH = 1080;

std::string JpegPath() { return benchjpeg::JpegPath(ImageW, ImageH); }

void MakeJpegOnce() { benchjpeg::MakeJpegOnce(ImageW, ImageH); }

long StatusKilobytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  }
  return -1;
}

// Whether the levels really got huge pages (the kernel may refuse them).
long SmapsKilobytes(const char* key) {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  }
  return -1;
}

std::map<std::string, double> GMilliseconds;  // per-iteration real time of each benchmark
std::map<std::string, double> GTurnMilliseconds;  // medians measured in turns, merged into GMilliseconds at the end
double GPeakOverPyramid = 0;

TMipMapMap& Map() {
  static TMipMapMap map;
  if (map.IsEmpty()) map.LoadFromJPEG(JpegPath());
  return map;
}

// ---- opening --------------------------------------------------------------

void BM_PeakMemoryOfOpening(benchmark::State& state) {
  for (auto _ : state) {
    // Resets the high-water mark, so the peak is that of this load alone.
    const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
    const long before = StatusKilobytes("VmRSS:");
    {
      TMipMapMap map;
      map.LoadFromJPEG(JpegPath());
      const long peak = StatusKilobytes("VmHWM:");
      state.counters["huge_pages_MiB"] = SmapsKilobytes("AnonHugePages:") / 1024.0;
      const double pyramid = static_cast<double>(TMipMapMap::PyramidBytes(ImageW, ImageH)) / 1024;
      GPeakOverPyramid = (peak - before) / pyramid;
      state.counters["pyramid_MiB"] = pyramid / 1024;
      state.counters["peak_rise_MiB"] = (peak - before) / 1024.0;
      state.counters["peak_over_pyramid"] = GPeakOverPyramid;
      state.counters["hwm_reset"] = reset ? 1 : 0;
    }
  }
}

void BM_LoadFromJPEG(benchmark::State& state) {
  TMipMapMap map;
  for (auto _ : state) {
    map.LoadFromJPEG(JpegPath());
    benchmark::DoNotOptimize(map.Level(7).Bits());
  }
  state.counters["megapixels"] = ImageW * double(ImageH) / 1e6;
}

// libjpeg alone, with the same settings, into buffer (one image of rows
// padded as a level's).
void DecodeAlone(uint8_t* buffer) { benchjpeg::DecodeAlone(JpegPath(), buffer, ImageW, ImageH); }

size_t Level0Bytes() { return static_cast<size_t>(platform::TBitmap::StrideFor(ImageW)) * ImageH; }

// Into a buffer allocated and touched once: the decoder's pure CPU cost,
// which no real open gets, since an open must get memory for the image.
void BM_LibjpegDecodeOnly(benchmark::State& state) {
  std::vector<uint8_t> buffer(Level0Bytes(), 1);
  for (auto _ : state) {
    DecodeAlone(buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
}

// libjpeg into a fresh buffer, as an open must get one; hugePages advises
// huge pages as the pyramid's levels do, else plain new[] as most decoders
// get their memory.
void DecodeFresh(bool hugePages) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[Level0Bytes()]);
  if (hugePages) {
    constexpr uintptr_t Huge = uintptr_t{2} << 20;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(buffer.get()) + Huge - 1) & ~(Huge - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(buffer.get()) + Level0Bytes()) & ~(Huge - 1);
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  DecodeAlone(buffer.get());
  benchmark::DoNotOptimize(buffer.get());
}

void BM_LibjpegDecodeFreshPlain(benchmark::State& state) {
  for (auto _ : state) DecodeFresh(false);
}

double MillisecondsOf(void (*f)()) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Opening the first map (the pyramid built in fresh memory, freed at the end)
// against a decode into fresh huge-page memory, taken in turns: what fresh
// memory costs here depends on what the process and the machine did just
// before (a virtual machine's host may have to back the pages anew), so the
// two must meet the same conditions. Medians of the rounds are recorded as
// "LoadFromJPEGFirst" and "LibjpegDecodeFresh/huge".
void BM_OpeningInTurns(benchmark::State& state) {
  std::vector<double> load, decode;
  for (auto _ : state) {
    decode.push_back(MillisecondsOf([] { DecodeFresh(true); }));
    load.push_back(MillisecondsOf([] {
      TMipMapMap map;
      map.LoadFromJPEG(JpegPath());
      benchmark::DoNotOptimize(map.Level(7).Bits());
    }));
  }
  GTurnMilliseconds["LoadFromJPEGFirst"] = Median(load);
  GTurnMilliseconds["LibjpegDecodeFresh/huge"] = Median(decode);
  state.counters["load_first_median_ms"] = Median(load);
  state.counters["decode_fresh_huge_median_ms"] = Median(decode);
}

// ---- views ----------------------------------------------------------------

// A view whose source rectangle in level 0 is `scale` times the box's size.
TViewPoint ViewAt(double scale) { return TViewPoint{ImageW / 2.0, ImageH / 2.0, BoxH * scale}; }

void BM_PaintView(benchmark::State& state, double scale) {
  TMipMapMap& map = Map();
  platform::TPaintBox box(BoxW, BoxH);
  for (auto _ : state) {
    map.PaintView(box, ViewAt(scale));
    benchmark::DoNotOptimize(box.Surface().Bits());
  }
}

void BM_PaintViewFast(benchmark::State& state, double scale) {
  TMipMapMap& map = Map();
  platform::TPaintBox box(BoxW, BoxH);
  for (auto _ : state) {
    map.PaintViewFast(box, ViewAt(scale), true);
    benchmark::DoNotOptimize(box.Surface().Bits());
  }
}

#ifdef GLISKO_BENCH_QT
// The view's source rectangle (plus a pixel of margin) as a Format_RGB32
// image, and the rectangle within it.
QImage SourceRgb32(double scale, QRectF& rect) {
  TMipMapMap& map = Map();
  const int k = LevelFor(ViewAt(scale).Altitude, BoxW, BoxH, 2, TMipMapMap::LevelCount);
  const TSourceRect r = ViewRect(ViewAt(scale), BoxW, BoxH, k);
  const platform::TBitmap& level = map.Level(k);
  const int x0 = std::max(r.L - 1, 0), y0 = std::max(r.T - 1, 0);
  const int x1 = std::min(r.L + r.SW + 1, level.Width()), y1 = std::min(r.T + r.SH + 1, level.Height());
  const QImage bgr(level.ScanLine(y0) + 3 * x0, x1 - x0, y1 - y0, static_cast<qsizetype>(level.Stride()),
                   QImage::Format_BGR888);
  rect = QRectF(r.L - x0, r.T - y0, r.SW, r.SH);
  return bgr.convertToFormat(QImage::Format_RGB32);
}

void BM_QtDrawImageSmooth(benchmark::State& state, double scale) {
  QRectF rect;
  const QImage source = SourceRgb32(scale, rect);
  QImage target(BoxW, BoxH, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, BoxW, BoxH), source, rect);
    painter.end();
    benchmark::DoNotOptimize(target.bits());
  }
}

void BM_QtScaledSmooth(benchmark::State& state, double scale) {
  QRectF rect;
  const QImage source = SourceRgb32(scale, rect);
  const QRect r = rect.toRect();
  // The rectangle by reference, not copied: scaled() reads it in place.
  const QImage sub(source.constScanLine(r.top()) + 4 * r.left(), r.width(), r.height(), source.bytesPerLine(),
                   QImage::Format_RGB32);
  for (auto _ : state) {
    QImage scaled = sub.scaled(BoxW, BoxH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(scaled.constBits());
  }
}
#endif

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

class TRecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // Keyed without the "/iterations:N" that fixed iteration counts add.
      std::string name = run.benchmark_name();
      const auto fixed = name.find("/iterations:");
      if (fixed != std::string::npos) name.erase(fixed);
      GMilliseconds[name] = run.real_accumulated_time * 1e3 / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void Ratio(const char* what, const std::string& ours, const std::string& theirs, double target) {
  const auto a = GMilliseconds.find(ours), b = GMilliseconds.find(theirs);
  if (a == GMilliseconds.end() || b == GMilliseconds.end() || b->second <= 0) return;
  const double ratio = a->second / b->second;
  std::printf("%-44s %8.2f ms / %8.2f ms = %5.2fx (target <= %.2fx) %s\n", what, a->second, b->second, ratio,
              target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetFloatingPointMode();
  MakeJpegOnce();
  // Registered in this order so the memory peak is measured before anything
  // else has grown the heap.
  benchmark::RegisterBenchmark("PeakMemoryOfOpening", BM_PeakMemoryOfOpening)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("LibjpegDecodeOnly", BM_LibjpegDecodeOnly)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("LoadFromJPEG", BM_LoadFromJPEG)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("OpeningInTurns", BM_OpeningInTurns)->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("LibjpegDecodeFresh/plain", BM_LibjpegDecodeFreshPlain)
      ->Iterations(3)->Unit(benchmark::kMillisecond);
  for (double scale : {1.5, 0.7}) {
    const std::string s = scale == 1.5 ? "1.5x" : "0.7x";
    benchmark::RegisterBenchmark(("PaintView/" + s).c_str(), BM_PaintView, scale)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("PaintViewFast/" + s).c_str(), BM_PaintViewFast, scale)->Unit(benchmark::kMillisecond);
#ifdef GLISKO_BENCH_QT
    benchmark::RegisterBenchmark(("QtDrawImageSmooth/" + s).c_str(), BM_QtDrawImageSmooth, scale)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("QtScaledSmooth/" + s).c_str(), BM_QtScaledSmooth, scale)->Unit(benchmark::kMillisecond);
#endif
  }
  benchmark::Initialize(&argc, argv);
  TRecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n== ratios from this run (%dx%d image, %dx%d box)\n", ImageW, ImageH, BoxW, BoxH);
  GMilliseconds.insert(GTurnMilliseconds.begin(), GTurnMilliseconds.end());
  std::printf("load average %s\n", LoadAverage().c_str());
  // Replacing a map holds the old pyramid while the new one is built, so it
  // may need memory the kernel has not handed out before.
  Ratio("LoadFromJPEG (replacing) / decode, reused", "LoadFromJPEG", "LibjpegDecodeOnly", 1.15);
  Ratio("LoadFromJPEG (first) / decode, reused", "LoadFromJPEGFirst", "LibjpegDecodeOnly", 1.15);
  Ratio("LoadFromJPEG (first) / decode, fresh huge", "LoadFromJPEGFirst", "LibjpegDecodeFresh/huge", 1.15);
  Ratio("LoadFromJPEG (first) / decode, fresh plain", "LoadFromJPEGFirst", "LibjpegDecodeFresh/plain", 1.15);
  if (GPeakOverPyramid > 0) {
    std::printf("%-44s %5.3fx of the pyramid's bytes (target <= 1.05x) %s\n", "peak RSS rise while opening",
                GPeakOverPyramid, GPeakOverPyramid <= 1.05 ? "met" : "MISSED");
  }
  for (const char* s : {"1.5x", "0.7x"}) {
    Ratio((std::string("PaintView / QPainter::drawImage smooth, ") + s).c_str(), std::string("PaintView/") + s,
          std::string("QtDrawImageSmooth/") + s, 1.0);
    Ratio((std::string("PaintViewFast / QImage::scaled smooth, ") + s).c_str(), std::string("PaintViewFast/") + s,
          std::string("QtScaledSmooth/") + s, 1.0);
  }
  benchmark::Shutdown();
  return 0;
}
