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
//
// Beside them, in one process and in turns, what the lower band pays to
// reach its seam on the 537-megapixel file: the walker over every iMCU row
// but the last, libjpeg's skip over the same rows (in the chunks the lower
// band skips in), and a whole decode of those rows.
//
// And in turns, the inverse DCT alone over every block of a 4-megapixel
// file of the same kind: libjpeg's own kernel against the wide one that
// takes its place (calc/decode/jpegidct.h), in nanoseconds a block.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jpegint.h>

#include "benchjpeg.h"
#include "benchprocess.h"
#include "calc/decode/jpegentropywalker.h"
#include "calc/decode/jpegidct.h"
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

struct TReach {
  double Walk = 0, Skip = 0, Decode = 0;  // ms, medians
  double LoadBefore = 0, LoadAfter = 0;
};
TReach GReach;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A decompressor of bytes in memory, its header read.
struct TDecompressor {
  TDecompressor(const uint8_t* data, size_t size) {
    Info.err = jpeg_std_error(&Error);
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&Info, TRUE);
  }
  ~TDecompressor() { jpeg_destroy_decompress(&Info); }
  TDecompressor(const TDecompressor&) = delete;
  TDecompressor& operator=(const TDecompressor&) = delete;

  jpeg_decompress_struct Info{};
  jpeg_error_mgr Error{};
};

// How the lower band reaches a row: libjpeg's skip, in chunks of about 16
// megapixels as the band skips, or a decode of every row; ms.
double ReachWithLibjpeg(const uint8_t* data, size_t size, int rows, bool decode) {
  TDecompressor decompressor(data, size);
  jpeg_decompress_struct& info = decompressor.Info;
  info.dct_method = JDCT_FLOAT;
  info.out_color_space = JCS_EXT_BGR;
  const auto start = std::chrono::steady_clock::now();
  jpeg_start_decompress(&info);
  if (decode) {
    std::vector<uint8_t> row(static_cast<size_t>(info.output_width) * 3);
    JSAMPROW pointer = row.data();
    while (static_cast<int>(info.output_scanline) < rows) jpeg_read_scanlines(&info, &pointer, 1);
  } else {
    const int chunk = static_cast<int>((uint64_t{16} << 20) / info.output_width) / 16 * 16;
    for (int done = 0; done < rows; done += chunk) {
      jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(std::min(chunk, rows - done)));
    }
  }
  return Since(start);
}

void BM_ReachTheSeam(benchmark::State& state) {
  const std::string path = benchjpeg::MakeJpegOnce(32768, 16384);
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat st {};
  fstat(fd, &st);
  const size_t size = static_cast<size_t>(st.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) {
    state.SkipWithError("cannot map the file");
    return;
  }
  const auto* data = static_cast<const uint8_t*>(mapped);
  TJpegEntropyWalker::TLayout layout;
  uint64_t scanStart = 0;
  int group = 0;
  int groups = 0;  // iMCU rows before the last
  {
    const TDecompressor header(data, size);
    const jpeg_decompress_struct& info = header.Info;
    TJpegEntropyWalker::LayoutOf(info, layout);
    scanStart = size - info.src->bytes_in_buffer;
    group = info.max_v_samp_factor * DCTSIZE;
    groups = (static_cast<int>(info.image_height) + group - 1) / group - 1;
  }
  std::vector<double> walk, skip, decode;
  GReach.LoadBefore = benchprocess::LoadAverage();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TJpegEntropyWalker walker(layout, data, size, scanStart);
    if (!walker.Walk(layout.McusPerRow * static_cast<uint64_t>(groups))) state.SkipWithError("the walk failed");
    walk.push_back(Since(start));
    skip.push_back(ReachWithLibjpeg(data, size, groups * group, false));
    decode.push_back(ReachWithLibjpeg(data, size, groups * group, true));
  }
  GReach.LoadAfter = benchprocess::LoadAverage();
  munmap(mapped, size);
  GReach.Walk = benchprocess::Median(walk);
  GReach.Skip = benchprocess::Median(skip);
  GReach.Decode = benchprocess::Median(decode);
  state.counters["walk_ms"] = GReach.Walk;
  state.counters["skip_ms"] = GReach.Skip;
  state.counters["decode_ms"] = GReach.Decode;
}

struct TIdctFigures {
  double Libjpeg = 0, Wide = 0;  // ns a block, medians
  double LoadBefore = 0, LoadAfter = 0;
};
TIdctFigures GIdct;

void BM_InverseDct(benchmark::State& state) {
  if (!TJpegIdct::Available()) {
    state.SkipWithError("the processor lacks AVX2");
    return;
  }
  const std::string path = benchjpeg::MakeJpegOnce(2048, 2048);
  std::vector<uint8_t> data;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[1 << 16];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) data.insert(data.end(), chunk, chunk + got);
    std::fclose(file);
  }
  if (data.empty()) {
    state.SkipWithError("cannot read the file");
    return;
  }
  // One decompressor reads the coefficients, another one started as a
  // decode starts holds the methods and the dequantisation tables.
  TDecompressor coefficientsOf(data.data(), data.size()), startedAs(data.data(), data.size());
  jpeg_decompress_struct& coefficients = coefficientsOf.Info;
  jpeg_decompress_struct& started = startedAs.Info;
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&coefficients);
  started.dct_method = JDCT_FLOAT;
  started.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&started);
  inverse_DCT_method_ptr libjpegs[MAX_COMPONENTS];
  for (int ci = 0; ci < started.num_components; ++ci) libjpegs[ci] = started.idct->inverse_DCT[ci];
  if (TJpegIdct::UseWide(&started) != started.num_components) {
    state.SkipWithError("the wide kernel was refused");
    return;
  }
  uint8_t samples[8 * 8];
  JSAMPROW rows[8];
  for (int i = 0; i < 8; ++i) rows[i] = samples + 8 * i;
  uint64_t blocks = 0;
  const auto transformAll = [&](bool wide) {
    blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int ci = 0; ci < coefficients.num_components; ++ci) {
      jpeg_component_info* component = &started.comp_info[ci];
      const inverse_DCT_method_ptr method = wide ? started.idct->inverse_DCT[ci] : libjpegs[ci];
      const jpeg_component_info& c = coefficients.comp_info[ci];
      for (JDIMENSION y = 0; y < c.height_in_blocks; ++y) {
        JBLOCKARRAY row = coefficients.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&coefficients),
                                                               arrays[ci], y, 1, FALSE);
        for (JDIMENSION x = 0; x < c.width_in_blocks; ++x) method(&started, component, row[0][x], rows, 0);
        blocks += c.width_in_blocks;
      }
    }
    benchmark::DoNotOptimize(samples);
    return Since(start) * 1e6 / static_cast<double>(blocks);
  };
  std::vector<double> libjpeg, wide;
  GIdct.LoadBefore = benchprocess::LoadAverage();
  for (auto _ : state) {
    libjpeg.push_back(transformAll(false));
    wide.push_back(transformAll(true));
  }
  GIdct.LoadAfter = benchprocess::LoadAverage();
  GIdct.Libjpeg = benchprocess::Median(libjpeg);
  GIdct.Wide = benchprocess::Median(wide);
  state.counters["libjpeg_ns"] = GIdct.Libjpeg;
  state.counters["wide_ns"] = GIdct.Wide;
  state.counters["blocks"] = static_cast<double>(blocks);
}

}  // namespace

int main(int argc, char** argv) {
  for (const TFile& file : kFiles) {
    benchmark::RegisterBenchmark((std::string("OpenAgainstDjpeg/") + file.Name).c_str(), BM_OpenAgainstDjpeg, file)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("ReachTheSeam/537MP", BM_ReachTheSeam)->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("InverseDct/4MP", BM_InverseDct)->Iterations(9)->Unit(benchmark::kMillisecond);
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
  if (GReach.Decode > 0) {
    std::printf("537MP reaching a row, one thread: walk %.0f ms, libjpeg's skip %.0f ms, decode %.0f ms: "
                "walk = %.3f of the skip, %.3f of a decode; skip = %.3f of a decode  load %.2f / %.2f\n",
                GReach.Walk, GReach.Skip, GReach.Decode, GReach.Walk / GReach.Skip, GReach.Walk / GReach.Decode,
                GReach.Skip / GReach.Decode, GReach.LoadBefore, GReach.LoadAfter);
  }
  if (GIdct.Wide > 0) {
    std::printf("inverse DCT of a block: libjpeg %.1f ns, wide %.1f ns = %.3fx  load %.2f / %.2f\n", GIdct.Libjpeg,
                GIdct.Wide, GIdct.Wide / GIdct.Libjpeg, GIdct.LoadBefore, GIdct.LoadAfter);
  }
  benchmark::Shutdown();
  return 0;
}
