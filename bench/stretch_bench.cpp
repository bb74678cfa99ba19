// The fast view's stretch on a 1920 x 1080 box: a source rectangle up to twice
// the box's size with the filter on (halftone), up to the box's size with it
// off (black-on-white), against Qt's smooth scaling of the same rectangle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <cstring>
#include <vector>
#include <random>

#include "platform/bitmap.h"
#include "platform/raster.h"
#include "platform/stretch.h"

#if __has_include(<QtGui/QImage>)
#include <QtGui/QImage>
#define GLISKO_BENCH_QT 1
#endif

// Every allocation of the process is counted, so the benchmark shows that a
// stretch in steady state allocates nothing (counter "allocs" per call).
static std::atomic<long> gAllocations{0};

void* operator new(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using platform::TBitmap;
using platform::TStretchKernel;
using platform::TStretchMode;

constexpr int kBoxW = 1920;
constexpr int kBoxH = 1080;

// Source rectangle size for a ratio given in percent of the box.
int SourceW(const benchmark::State& state) { return static_cast<int>(kBoxW * state.range(0) / 100); }
int SourceH(const benchmark::State& state) { return static_cast<int>(kBoxH * state.range(0) / 100); }

const TBitmap& Source(int w, int h) {
  static TBitmap bitmap;
  if (bitmap.Width() != w || bitmap.Height() != h) {
    bitmap.SetSizeUninitialized(w, h);
    std::mt19937 rng(1);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < w * 3; ++x) row[x] = static_cast<uint8_t>(rng());
    }
  }
  return bitmap;
}

void Stretch(benchmark::State& state, TStretchMode mode, TStretchKernel kernel, int threads) {
  const int sw = SourceW(state), sh = SourceH(state);
  const TBitmap& src = Source(sw, sh);
  TBitmap box(kBoxW, kBoxH);
  // One call first, so that the buffers have grown to their steady size.
  platform::StretchBltWith(box, 0, 0, kBoxW, kBoxH, src, 0, 0, sw, sh, mode, kernel, threads);
  const long before = gAllocations.load();
  for (auto _ : state) {
    platform::StretchBltWith(box, 0, 0, kBoxW, kBoxH, src, 0, 0, sw, sh, mode, kernel, threads);
    benchmark::DoNotOptimize(box.Bits());
    benchmark::ClobberMemory();
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(gAllocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}

void BM_Halftone(benchmark::State& state) {
  Stretch(state, TStretchMode::Halftone, platform::BestStretchKernel(), 2);
}
void BM_HalftoneOneThread(benchmark::State& state) {
  Stretch(state, TStretchMode::Halftone, platform::BestStretchKernel(), 1);
}
void BM_HalftoneScalarOneThread(benchmark::State& state) {
  Stretch(state, TStretchMode::Halftone, TStretchKernel::Scalar, 1);
}
void BM_BlackOnWhite(benchmark::State& state) {
  Stretch(state, TStretchMode::BlackOnWhite, platform::BestStretchKernel(), 2);
}
void BM_BlackOnWhiteOneThread(benchmark::State& state) {
  Stretch(state, TStretchMode::BlackOnWhite, platform::BestStretchKernel(), 1);
}

// Ratios in percent of the box: reductions the filtered view meets, and
// enlargements (level 0 at low altitude, or the plain view).
// The machine is shared, so the fastest of several repetitions says most
// about the code; run with --benchmark_repetitions=12
// --benchmark_enable_random_interleaving=true so that ours and Qt's runs see
// the same neighbours, and compare the medians or minima. The CPU
// column counts every thread of the process (Qt scales on its own thread
// pool), so it compares the work done even when other programs steal the
// cores and stretch the wall-clock times.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define GLISKO_STRETCH_RUN(name) \
  BENCHMARK(name)->ComputeStatistics("min", Fastest)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)

GLISKO_STRETCH_RUN(BM_Halftone)->Arg(200)->Arg(150)->Arg(110)->Arg(60);
GLISKO_STRETCH_RUN(BM_HalftoneOneThread)->Arg(200)->Arg(150)->Arg(110)->Arg(60);
GLISKO_STRETCH_RUN(BM_HalftoneScalarOneThread)->Arg(200)->Arg(150);
GLISKO_STRETCH_RUN(BM_BlackOnWhite)->Arg(100)->Arg(75)->Arg(51);
GLISKO_STRETCH_RUN(BM_BlackOnWhiteOneThread)->Arg(100)->Arg(75)->Arg(51);

#ifdef GLISKO_BENCH_QT
// Qt's fastest smooth path: the rectangle already in a 32-bit RGB image.
void BM_QtSmooth(benchmark::State& state) {
  const int sw = SourceW(state), sh = SourceH(state);
  const TBitmap& src = Source(sw, sh);
  QImage image(sw, sh, QImage::Format_RGB32);
  for (int y = 0; y < sh; ++y) {
    const uint8_t* s = src.ScanLine(y);
    auto* d = reinterpret_cast<uint32_t*>(image.scanLine(y));
    for (int x = 0; x < sw; ++x) d[x] = 0xFF000000u | s[3 * x + 2] << 16 | s[3 * x + 1] << 8 | s[3 * x];
  }
  for (auto _ : state) {
    QImage scaled = image.scaled(kBoxW, kBoxH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(scaled.constBits());
  }
}
GLISKO_STRETCH_RUN(BM_QtSmooth)->Arg(200)->Arg(150)->Arg(110)->Arg(60);
#endif

}  // namespace

BENCHMARK_MAIN();
