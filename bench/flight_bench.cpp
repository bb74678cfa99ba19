// A whole frame of a flight in the window against the fast renderer alone,
// measured in one run on a 1280 x 800 map box over the 8192 x 4096 sample map
// (offscreen): the frame draws the view fast, moves the overview frame,
// writes the status line and pumps events, which repaints the map box from
// its surface. Then a real flight on the real clock, counting its frames. The
// ratio and the frame rate are printed at the end.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "calc/flight/zelkmath.h"
#include "main/mainform.h"
#include "main/paintboxwidget.h"
#include "platform/fpu.h"
#include "platform/paintbox.h"

namespace {

constexpr int BoxW = 1280;  // map box pixels
constexpr int BoxH = 800;

// The window, counting the fast frames its flights draw.
class TCountingForm : public TMainForm {
 public:
  using TMainForm::TMainForm;
  void PaintViewFast(const TViewPoint& view, bool filter) override {
    ++Frames;
    TMainForm::PaintViewFast(view, filter);
  }
  long Frames = 0;
};

// Counts the paint events the map box receives, so the frame is known to
// have reached the widget and not only its surface.
class TPaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
  long Paints = 0;
};

std::unique_ptr<TCountingForm> GForm;
TPaintBoxWidget* GBox = nullptr;
TPaintCounter GPaints;
std::vector<TViewPoint> GViews;  // frames of a flight across the map, level-0 map pixels
double GFrameMs = 0;  // median whole frame
double GAloneMs = 0;  // median fast renderer alone on the same views
double GFrameCpuMs = 0;  // the same two in CPU time of all threads
double GAloneCpuMs = 0;
double GFramesPerSecond = 0;

// The sample map beside the build, or a generated picture of its size.
QString MapPath(QTemporaryDir& scratch) {
  const QString sample = QCoreApplication::applicationDirPath() + QStringLiteral("/../resources/sample/sample.jpg");
  if (QFile::exists(sample)) return sample;
  const QString made = scratch.filePath(QStringLiteral("map.jpg"));
  QImage image(8192, 4096, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) row[x] = qRgb((x * 7) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255);
  }
  image.save(made, "JPG", 90);
  return made;
}

bool SetUp() {
  QTemporaryDir scratch;
  GForm = std::make_unique<TCountingForm>(TDialogs::Standard(), '.');
  GBox = GForm->findChild<TPaintBoxWidget*>(QStringLiteral("MapPaintBox"));
  GBox->setFixedSize(BoxW, BoxH);
  GForm->show();
  QCoreApplication::processEvents();
  GForm->OpenMapFileAccept(QDir(MapPath(scratch)).absolutePath().toStdString());
  if (GForm->Map().IsEmpty() || GBox->width() != BoxW || GBox->height() != BoxH) {
    std::fprintf(stderr, "flight_bench: no map or a map box of %dx%d\n", GBox->width(), GBox->height());
    return false;
  }
  GBox->installEventFilter(&GPaints);
  // A long flight with a rise: frames at many altitudes and so many levels.
  const TViewPoint from{1500, 1200, 600}, to{6500, 3000, 900};
  const TZelkmath path(from, to, 1.5);
  for (int i = 0; i <= 200; ++i) GViews.push_back(path.PointAt(path.PathLength() * i / 200));
  return true;
}

// CPU time of the whole process (the renderer's helper threads too), ms: on
// a shared machine the wall clock also counts the time others had the cores.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration draws one view twice: with the fast renderer alone into a
// box of its own and as a whole frame of a flight in the window. Taking the
// two in turn, and the median of each, keeps the load of a shared machine
// out of their ratio; which goes first alternates, since the second finds
// the view's source rows in the cache. The iteration's time is the whole
// frame's.
void BM_FlightFrame(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  platform::TPaintBox alone(BoxW, BoxH);
  std::vector<double> frameMs, aloneMs, frameCpuMs, aloneCpuMs, paintCpuMs, overviewCpuMs, statusCpuMs;
  size_t i = 0;
  const long paintsBefore = GPaints.Paints;
  for (auto _ : state) {
    const TViewPoint& v = GViews[i % GViews.size()];
    const bool aloneFirst = i++ % 2 == 0;
    const auto renderAlone = [&] {
      const auto t0 = Clock::now();
      const double c0 = ProcessCpuMs();
      GForm->Map().PaintViewFast(alone, v, true);
      benchmark::DoNotOptimize(alone.Surface().ScanLine(0));
      aloneCpuMs.push_back(ProcessCpuMs() - c0);
      aloneMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    };
    if (aloneFirst) renderAlone();
    const auto t0 = Clock::now();
    const double c0 = ProcessCpuMs();
    GForm->SetView(v);
    GForm->PaintViewFast(v, true);
    const double c1 = ProcessCpuMs();
    GForm->DrawViewFrame(v);
    const double c2 = ProcessCpuMs();
    GForm->ShowStatus("Zooming");
    const double c3 = ProcessCpuMs();
    frameCpuMs.push_back(c3 - c0);
    paintCpuMs.push_back(c1 - c0);
    overviewCpuMs.push_back(c2 - c1);
    statusCpuMs.push_back(c3 - c2);
    frameMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!aloneFirst) renderAlone();
    state.SetIterationTime(frameMs.back() / 1e3);
  }
  GFrameMs = Median(frameMs);
  GAloneMs = Median(aloneMs);
  GFrameCpuMs = Median(frameCpuMs);
  GAloneCpuMs = Median(aloneCpuMs);
  state.counters["frame_ms"] = GFrameMs;
  state.counters["renderer_ms"] = GAloneMs;
  state.counters["frame_cpu_ms"] = GFrameCpuMs;
  state.counters["renderer_cpu_ms"] = GAloneCpuMs;
  // The frame's parts: the fast view, the overview frame, the status line
  // with the pump that puts both on screen.
  state.counters["part_view_cpu_ms"] = Median(paintCpuMs);
  state.counters["part_overview_cpu_ms"] = Median(overviewCpuMs);
  state.counters["part_status_pump_cpu_ms"] = Median(statusCpuMs);
  state.counters["paints_per_frame"] =
      static_cast<double>(GPaints.Paints - paintsBefore) / static_cast<double>(state.iterations());
}

// A 2710 ms pan inside the map on the real clock.
void BM_RealFlight(benchmark::State& state) {
  long frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    GForm->SetView({3000, 2000, 300});
    GForm->Frames = 0;
    const auto start = std::chrono::steady_clock::now();
    GForm->NavigateTo({4000, 2000, 300});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames += GForm->Frames;
  }
  GFramesPerSecond = frames / seconds;
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.counters["fps"] = GFramesPerSecond;
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetFloatingPointMode();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (!SetUp()) return 1;
  benchmark::RegisterBenchmark("FlightFrame", BM_FlightFrame)->Iterations(400)->Unit(benchmark::kMillisecond)->UseManualTime();
  benchmark::RegisterBenchmark("RealFlight", BM_RealFlight)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\n== from this run (%dx%d map box, %dx%d map)\n", BoxW, BoxH, GForm->Map().ImageWidth(),
              GForm->Map().ImageHeight());
  const auto ratio = [](const char* what, double a, double b) {
    if (b <= 0) return;
    std::printf("%-44s %8.2f ms / %8.2f ms = %5.2fx (target <= 1.50x) %s\n", what, a, b, a / b,
                a / b <= 1.5 ? "met" : "MISSED");
  };
  ratio("flight frame / fast renderer alone, wall", GFrameMs, GAloneMs);
  ratio("flight frame / fast renderer alone, CPU", GFrameCpuMs, GAloneCpuMs);
  if (GFramesPerSecond > 0) std::printf("%-40s %8.1f frames per second\n", "real 2710 ms flight", GFramesPerSecond);
  GForm.reset();
  benchmark::Shutdown();
  return 0;
}
