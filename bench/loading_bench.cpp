// Opening a 537-megapixel map (32768 x 16384, made once in /tmp) as the
// window does, against libjpeg's float decode of the same file alone:
//  - a first open to "Ready" (the pyramid built on the loading thread and
//    handed over) against the decode, each a whole process of its own, run
//    in turns so both meet the same state of the machine;
//  - replacing an open map with one of the same size against the first open;
//  - the time from the start of a first open to its first picture (the
//    image's top-left corner in a map box at the start view).
// Ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "benchjpeg.h"
#include "calc/jpegrowsource.h"
#include "calc/pyramidloader.h"
#include "platform/fpu.h"
#include "platform/paintbox.h"

namespace {

constexpr int ImageW = 32768;
constexpr int ImageH = 16384;
constexpr int BoxW = 1280;  // map box pixels
constexpr int BoxH = 800;
constexpr int Replacements = 3;

std::string GSelf;  // this program, run again as a child
std::map<std::string, double> GMilliseconds;

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// ---- children: each a whole process, as a person's open is --------------

int ChildDecode(const std::string& path) {
  const size_t bytes = static_cast<size_t>(platform::TBitmap::StrideFor(ImageW)) * ImageH;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes]);
  // Huge pages, as the pyramid's levels get them: the decode's best case.
  constexpr uintptr_t Huge = uintptr_t{2} << 20;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(buffer.get()) + Huge - 1) & ~(Huge - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(buffer.get()) + bytes) & ~(Huge - 1);
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  benchjpeg::DecodeAlone(path, buffer.get(), ImageW, ImageH);
  benchmark::DoNotOptimize(buffer.get());
  return 0;
}

// The window's part, played on this thread: the loader's posted calls
// arrive here; every 10 ms without one, the picture is looked at as the
// window's timer does.
class TOwner {
 public:
  TPyramidLoader::TPost Post() {
    return [this](std::function<void()> call) {
      std::lock_guard<std::mutex> lock(FMutex);
      FCalls.push_back(std::move(call));
      FArrived.notify_all();
    };
  }
  // Opens path and returns once the pyramid is the shown one (the old one
  // released); firstPicture gets the ms from the start to the first picture.
  double Open(TPyramidLoader& loader, std::unique_ptr<TMipMapMap>& shown, const std::string& path,
              double* firstPicture) {
    const double start = Now();
    std::shared_ptr<TMipMapMap> loaded;
    loader.Start(std::make_unique<TJpegRowSource>(path),
                 [&loaded](TPyramidLoader::TOutcome outcome) { loaded = std::move(outcome.Map); });
    platform::TPaintBox box(BoxW, BoxH);
    const TViewPoint startView{0, 0, 300};
    // Rows the start view shows of level 0 (its lower half is below the top).
    const int needed = static_cast<int>(300.0 / 2) + 2;
    bool pictured = firstPicture == nullptr;
    while (!loaded) {
      std::vector<std::function<void()>> calls;
      {
        std::unique_lock<std::mutex> lock(FMutex);
        FArrived.wait_for(lock, std::chrono::milliseconds(10), [this] { return !FCalls.empty(); });
        calls.swap(FCalls);
      }
      for (auto& call : calls) call();
      const TMipMapMap* partial = loader.Partial();
      if (!pictured && partial && partial->RowsReady(0) >= needed) {
        partial->PaintView(box, startView);
        *firstPicture = Now() - start;
        pictured = true;
      }
    }
    shown->Swap(*loaded);
    loaded.reset();
    return Now() - start;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FArrived;
  std::vector<std::function<void()>> FCalls;
};

int ChildOpen(const std::string& path, bool replace) {
  TOwner owner;
  TPyramidLoader loader(owner.Post());
  auto shown = std::make_unique<TMipMapMap>();
  double firstPicture = 0;
  const double first = owner.Open(loader, shown, path, &firstPicture);
  std::printf("first %.3f picture %.3f", first, firstPicture);
  if (replace) {
    for (int i = 0; i < Replacements; ++i) std::printf(" replace %.3f", owner.Open(loader, shown, path, nullptr));
  }
  std::printf("\n");
  return 0;
}

// ---- the parent -------------------------------------------------------------

// Runs this program as a child with args; returns its wall time in ms and
// what it printed.
double RunChild(const std::vector<std::string>& args, std::string* output) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::abort();
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    std::vector<char*> argv{const_cast<char*>(GSelf.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(GSelf.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double elapsed = Now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  if (output) *output = text;
  return elapsed;
}

// "key value" pairs printed by a child, in order.
std::vector<std::pair<std::string, double>> Pairs(const std::string& text) {
  std::vector<std::pair<std::string, double>> out;
  char key[32];
  double value;
  int used = 0;
  const char* p = text.c_str();
  while (std::sscanf(p, "%31s %lf%n", key, &value, &used) == 2) {
    out.emplace_back(key, value);
    p += used;
  }
  return out;
}

void BM_WholeProcessInTurns(benchmark::State& state) {
  const std::string path = benchjpeg::MakeJpegOnce(ImageW, ImageH);
  std::vector<double> decode, open, picture;
  for (auto _ : state) {
    decode.push_back(RunChild({"--child", "decode", path}, nullptr));
    std::string output;
    open.push_back(RunChild({"--child", "open", path}, &output));
    for (const auto& [key, value] : Pairs(output))
      if (key == "picture") picture.push_back(value);
  }
  GMilliseconds["decode process"] = Median(decode);
  GMilliseconds["open process"] = Median(open);
  GMilliseconds["first picture"] = Median(picture);
  state.counters["decode_process_ms"] = Median(decode);
  state.counters["open_process_ms"] = Median(open);
  state.counters["first_picture_ms"] = Median(picture);
}

void BM_ReplacingInOneProcess(benchmark::State& state) {
  const std::string path = benchjpeg::MakeJpegOnce(ImageW, ImageH);
  std::vector<double> first, replace;
  for (auto _ : state) {
    std::string output;
    RunChild({"--child", "replace", path}, &output);
    for (const auto& [key, value] : Pairs(output)) {
      if (key == "first") first.push_back(value);
      if (key == "replace") replace.push_back(value);
    }
  }
  GMilliseconds["first open"] = Median(first);
  GMilliseconds["replacing open"] = Median(replace);
  // The worst replacement, too: the first one cannot reuse memory, since the
  // old map is still shown while the new one loads.
  GMilliseconds["slowest replacing open"] = *std::max_element(replace.begin(), replace.end());
  state.counters["first_open_ms"] = Median(first);
  state.counters["replacing_open_ms"] = Median(replace);
}

void Ratio(const char* what, const std::string& ours, const std::string& theirs, double target) {
  const auto a = GMilliseconds.find(ours), b = GMilliseconds.find(theirs);
  if (a == GMilliseconds.end() || b == GMilliseconds.end() || b->second <= 0) return;
  const double ratio = a->second / b->second;
  std::printf("%-44s %9.1f ms / %9.1f ms = %5.3fx (target <= %.2fx) %s\n", what, a->second, b->second, ratio,
              target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetFloatingPointMode();
  // For the run under Xvfb (bench/loading_xvfb.sh): the image, made once.
  if (argc == 2 && std::strcmp(argv[1], "--make-jpeg") == 0) {
    std::printf("%s\n", benchjpeg::MakeJpegOnce(ImageW, ImageH).c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    const std::string mode = argv[2];
    if (mode == "decode") return ChildDecode(argv[3]);
    if (mode == "open") return ChildOpen(argv[3], false);
    if (mode == "replace") return ChildOpen(argv[3], true);
    return 2;
  }
  GSelf = "/proc/self/exe";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) GSelf.assign(self, static_cast<size_t>(n));
  benchmark::RegisterBenchmark("WholeProcessInTurns", BM_WholeProcessInTurns)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ReplacingInOneProcess", BM_ReplacingInOneProcess)->Iterations(2)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n== ratios from this run (%dx%d JPEG)\n", ImageW, ImageH);
  Ratio("open to Ready / libjpeg decode, processes", "open process", "decode process", 1.15);
  Ratio("replacing / first open (median)", "replacing open", "first open", 1.1);
  Ratio("replacing / first open (slowest)", "slowest replacing open", "first open", 1.1);
  if (GMilliseconds.count("first picture")) {
    const double ms = GMilliseconds["first picture"];
    std::printf("%-44s %9.1f ms (target <= 300 ms) %s\n", "first picture after the start", ms,
                ms <= 300 ? "met" : "MISSED");
  }
  return 0;
}
