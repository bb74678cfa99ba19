// A remote map of any size in the window: the tests' tile server on
// 127.0.0.1 serves its synthetic 2^20 x 2^20 source (PNG tiles drawn on
// request) with a wait before every answer, and the window, offscreen,
// opens its Deep Zoom address. Each figure comes from a whole process of
// its own with an empty tile cache, so every open is a first one:
//  - from the open until the map box shows the first tile's pixels, and
//    until the status line says "Ready" (every tile of the start view there,
//    drawn filtered);
//  - the process's resident memory after a minute of long flights to random
//    places at random heights, against the tile cache's bound, with the
//    default bound and with the smallest one allowed (there the cache is
//    full within seconds, so the figure shows what the bound leaves).
// The table goes to stdout with the machine's load.
//
// tiledmap_bench [latency ms = 20] [flight seconds = 60] [opens = 5]
#include <sys/resource.h>

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../tests/unit/tiles/localserver.h"
#include "../tests/window/scripteddialogs.h"
#include "benchprocess.h"
#include "calc/tiles/tilecache.h"
#include "main/mainform.h"
#include "main/paintboxwidget.h"
#include "platform/fpu.h"

namespace {

constexpr int64_t Side = int64_t{1} << 20;  // the synthetic source's pixels a side

using benchprocess::Median;
using benchprocess::Now;

double ResidentMiB() {
  double kib = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmRSS: %lf", &kib) == 1) break;
    }
    std::fclose(f);
  }
  return kib / 1024;
}

// The start view shows the source's top-left corner, where red and green
// are 0 and blue 64 or 192 (or between, filtered); an empty box is grey.
bool ShowsTheMap(const platform::TBitmap& box) {
  for (int y = 0; y < box.Height(); y += 7) {
    const uint8_t* row = box.ScanLine(y);
    for (int x = 0; x < box.Width(); x += 7) {
      const uint8_t* p = row + 4 * x;
      if (p[1] == 0 && ((p[0] >= 64 && p[2] == 0) || (p[2] >= 64 && p[0] == 0))) return true;
    }
  }
  return false;
}

// ---- children: the window in a process of its own --------------------------

// Opens address and waits for "Ready"; prints the ms from the open to the
// first picture and to "Ready", and the map box's size.
int ChildOpen(TMainForm& form, const std::string& address, double& readyAt) {
  const auto* box = form.findChild<TPaintBoxWidget*>(QStringLiteral("MapPaintBox"));
  const double start = Now();
  form.AcceptOpenFile(address);
  double picture = -1;
  while (Now() - start < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 1);
    if (picture < 0 && ShowsTheMap(box->Box().Surface())) picture = Now() - start;
    if (!form.Loading() && form.StatusText(2) == QLatin1String("Ready")) break;
  }
  readyAt = Now() - start;
  if (picture < 0 || form.StatusText(2) != QLatin1String("Ready")) {
    std::fprintf(stderr, "the map did not open: %s\n", qPrintable(form.StatusText(2)));
    return 1;
  }
  std::printf("picture %.3f ready %.3f box_w %d box_h %d\n", picture, readyAt, box->Box().Surface().Width(),
              box->Box().Surface().Height());
  return 0;
}

// Opens address, then flies for seconds to random places; prints the
// resident memory at "Ready" and at the end, in MiB, and the flights flown.
int ChildFly(TMainForm& form, const std::string& address, double seconds) {
  double readyAt = 0;
  if (ChildOpen(form, address, readyAt) != 0) return 1;
  const double ready = ResidentMiB();
  std::mt19937_64 random(20261217);
  std::uniform_real_distribution<double> place(0, static_cast<double>(Side));
  std::uniform_real_distribution<double> height(std::log(300.0), std::log(static_cast<double>(Side) * 2));
  const double start = Now();
  int flights = 0;
  while (Now() - start < seconds * 1000) {
    form.NavigateTo(TViewPoint{place(random), place(random), std::exp(height(random))});
    ++flights;
  }
  // The last landing's tiles arrive and are drawn, as a person would see.
  for (const double settle = Now(); Now() - settle < 2000;) QApplication::processEvents(QEventLoop::AllEvents, 10);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("rss_ready %.1f rss_end %.1f peak %.1f limit %.1f flights %d\n", ready, ResidentMiB(),
              static_cast<double>(usage.ru_maxrss) / 1024, static_cast<double>(TTileCache::DefaultLimit() >> 20),
              flights);
  return 0;
}

int Child(int argc, char** argv) {
  // Nothing a first open could find kept from an earlier one.
  QTemporaryDir cache;
  setenv("XDG_CACHE_HOME", cache.path().toUtf8().constData(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  TScriptedDialogs dialogs;
  TMainForm form(dialogs);
  form.resize(1440, 960);
  form.show();
  QApplication::processEvents();
  const std::string mode = argv[2];
  const std::string address = argv[3];
  double readyAt = 0;
  if (mode == "open") return ChildOpen(form, address, readyAt);
  if (mode == "fly" && argc == 5) return ChildFly(form, address, std::atof(argv[4]));
  return 2;
}

// ---- the parent ---------------------------------------------------------------

double Value(const std::vector<std::pair<std::string, double>>& pairs, const char* key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return -1;
}

void Verdict(const char* what, double figure, double goal, const char* unit) {
  std::printf("%-58s %9.1f %s (goal <= %.1f %s) %s\n", what, figure, unit, goal, unit,
              figure <= goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetFloatingPointMode();
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) return Child(argc, argv);
  const int latencyMs = argc > 1 ? std::atoi(argv[1]) : 20;
  const double flightSeconds = argc > 2 ? std::atof(argv[2]) : 60;
  const int opens = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::string self = benchprocess::Self();
  QTemporaryDir root;  // the server's folder: only its synthetic source is asked for
  // The last --lifetime given counts: long enough for the minute of flights.
  const tilefixture::TTileServer server(root.path().toStdString(), {}, {},
                                        {"--latency", std::to_string(latencyMs), "--lifetime", "3600"});
  const std::string address = server.Url("synthetic/dzi/map.dzi");
  const double loadBefore = benchprocess::LoadAverage();

  std::vector<double> picture, ready;
  std::string box;
  for (int i = 0; i < opens; ++i) {
    std::string output;
    benchprocess::RunChild(self, {"--child", "open", address}, &output);
    const auto pairs = benchprocess::Pairs(output);
    picture.push_back(Value(pairs, "picture"));
    ready.push_back(Value(pairs, "ready"));
    box = std::to_string(static_cast<int>(Value(pairs, "box_w"))) + " x " +
          std::to_string(static_cast<int>(Value(pairs, "box_h")));
  }
  struct TFlown {
    const char* Bound;
    std::vector<std::pair<std::string, double>> Figures;
  } flown[] = {{nullptr, {}}, {"64", {}}};
  for (TFlown& run : flown) {
    if (run.Bound) setenv("GLISKO_TILE_MEMORY_MB", run.Bound, 1);
    std::string output;
    benchprocess::RunChild(self, {"--child", "fly", address, std::to_string(flightSeconds)}, &output);
    run.Figures = benchprocess::Pairs(output);
    unsetenv("GLISKO_TILE_MEMORY_MB");
  }
  const double loadAfter = benchprocess::LoadAverage();

  std::printf("2^20 x 2^20 Deep Zoom map over 127.0.0.1, %d ms before every answer; map box %s; "
              "medians of %d first opens; load average %.2f before, %.2f after\n",
              latencyMs, box.c_str(), opens, loadBefore, loadAfter);
  Verdict("open to the first picture", Median(picture), 500, "ms");
  Verdict("open to \"Ready\"", Median(ready), 1000, "ms");
  for (const TFlown& run : flown) {
    const double limit = Value(run.Figures, "limit");
    std::printf("%.0f s of flights (%d), tile bound %.0f MiB: resident %.1f MiB at \"Ready\", %.1f MiB at the end, "
                "peak %.1f MiB\n",
                flightSeconds, static_cast<int>(Value(run.Figures, "flights")), limit, Value(run.Figures, "rss_ready"),
                Value(run.Figures, "rss_end"), Value(run.Figures, "peak"));
    const std::string what = "resident at the end, bound " + std::to_string(static_cast<int>(limit)) + " MiB + 150";
    Verdict(what.c_str(), Value(run.Figures, "rss_end"), limit + 150, "MiB");
  }
  return 0;
}
