// Opening a 537-megapixel map (32768 x 16384, made once in /tmp) as the
// window does, against libjpeg's float decode of the same file alone:
//  - a first open to "Ready" (the pyramid built on the loading thread and
//    handed over) against the decode, each a whole process of its own, run
//    in turns so both meet the same state of the machine;
//  - replacing an open map with one of the same size against the first open;
//  - the time from the start of a first open to its first picture (the
//    image's top-left corner in a map box at the start view).
// Each child starts with the machine's free memory warm, then again cold
// (see benchprocess.h): on a host that takes freed memory back, a first
// replacement needs a second pyramid's worth of fresh pages, while a first
// open started just after another process exited gets that one's pages
// still backed; compared in different states they differ by the host's
// faults, not by anything the program does. Ratios are printed at the end.
#include <benchmark/benchmark.h>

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
#include "benchprocess.h"
#include "calc/decode/jpegrowsource.h"
#include "calc/pyramid/pyramidloader.h"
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

using benchprocess::Median;
using benchprocess::Now;

// ---- children: each a whole process, as a person's open is --------------

int ChildDecode(const std::string& path) {
  benchjpeg::DecodeIntoFreshMemory(path, ImageW, ImageH);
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

using benchprocess::TMemory;

// Free memory the children may need: two pyramids (a replacement holds the
// old one while the new one loads).
constexpr uint64_t ChildBytes = uint64_t{5} << 30;

std::string Key(const char* what, TMemory memory) { return std::string(what) + " (" + Name(memory) + ")"; }

void BM_WholeProcessInTurns(benchmark::State& state, TMemory memory) {
  const std::string path = benchjpeg::MakeJpegOnce(ImageW, ImageH);
  std::vector<double> decode, open, picture;
  for (auto _ : state) {
    benchprocess::Settle(memory, ChildBytes);
    decode.push_back(benchprocess::RunChild(GSelf, {"--child", "decode", path}));
    std::string output;
    benchprocess::Settle(memory, ChildBytes);
    open.push_back(benchprocess::RunChild(GSelf, {"--child", "open", path}, &output));
    for (const auto& [key, value] : benchprocess::Pairs(output))
      if (key == "picture") picture.push_back(value);
  }
  GMilliseconds[Key("decode process", memory)] = Median(decode);
  GMilliseconds[Key("open process", memory)] = Median(open);
  GMilliseconds[Key("first picture", memory)] = Median(picture);
  state.counters["decode_process_ms"] = Median(decode);
  state.counters["open_process_ms"] = Median(open);
  state.counters["first_picture_ms"] = Median(picture);
  state.counters["load"] = benchprocess::LoadAverage();
}

void BM_ReplacingInOneProcess(benchmark::State& state, TMemory memory) {
  const std::string path = benchjpeg::MakeJpegOnce(ImageW, ImageH);
  std::vector<double> first, firstReplace, replace;
  for (auto _ : state) {
    std::string output;
    benchprocess::Settle(memory, ChildBytes);
    benchprocess::RunChild(GSelf, {"--child", "replace", path}, &output);
    bool firstOfRun = true;
    for (const auto& [key, value] : benchprocess::Pairs(output)) {
      if (key == "first") first.push_back(value);
      if (key != "replace") continue;
      // The first replacement cannot reuse memory: the old map is still
      // shown while the new one loads. Later ones reuse the block released.
      (firstOfRun ? firstReplace : replace).push_back(value);
      firstOfRun = false;
    }
  }
  GMilliseconds[Key("first open", memory)] = Median(first);
  GMilliseconds[Key("first replacing open", memory)] = Median(firstReplace);
  GMilliseconds[Key("later replacing open", memory)] = Median(replace);
  state.counters["first_open_ms"] = Median(first);
  state.counters["first_replacing_open_ms"] = Median(firstReplace);
  state.counters["later_replacing_open_ms"] = Median(replace);
  state.counters["load"] = benchprocess::LoadAverage();
}

void Ratio(const char* what, const std::string& ours, const std::string& theirs, double target) {
  const auto a = GMilliseconds.find(ours), b = GMilliseconds.find(theirs);
  if (a == GMilliseconds.end() || b == GMilliseconds.end() || b->second <= 0) return;
  const double ratio = a->second / b->second;
  std::printf("%-52s %9.1f ms / %9.1f ms = %5.3fx (target <= %.2fx) %s\n", what, a->second, b->second, ratio,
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
  GSelf = benchprocess::Self();
  for (const TMemory memory : {TMemory::Warm, TMemory::Cold}) {
    benchmark::RegisterBenchmark((std::string("WholeProcessInTurns/") + Name(memory)).c_str(), BM_WholeProcessInTurns,
                                 memory)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ReplacingInOneProcess/") + Name(memory)).c_str(),
                                 BM_ReplacingInOneProcess, memory)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n== ratios from this run (%dx%d JPEG), load average now %.1f\n", ImageW, ImageH,
              benchprocess::LoadAverage());
  for (const TMemory memory : {TMemory::Warm, TMemory::Cold}) {
    const std::string state = std::string(", ") + Name(memory);
    Ratio(("open to Ready / libjpeg decode, processes" + state).c_str(), Key("open process", memory),
          Key("decode process", memory), 1.15);
    Ratio(("first replacing / first open" + state).c_str(), Key("first replacing open", memory),
          Key("first open", memory), 1.1);
    Ratio(("later replacing / first open (median)" + state).c_str(), Key("later replacing open", memory),
          Key("first open", memory), 1.1);
    if (GMilliseconds.count(Key("first picture", memory))) {
      const double ms = GMilliseconds[Key("first picture", memory)];
      std::printf("%-52s %9.1f ms (target <= 300 ms) %s\n", ("first picture after the start" + state).c_str(), ms,
                  ms <= 300 ? "met" : "MISSED");
    }
  }
  return 0;
}
