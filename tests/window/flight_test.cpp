// Flights, the continuous zoom and the zoom steps through the main window,
// on a clock that moves only when the window pumps events.
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "actionschedule.h"
#include "handrowsource.h"
#include "looptables.h"
#include "calc/view/viewmath.h"
#include "calc/flight/zelkmath.h"
#include "main/mainform.h"
#include "main/paintboxwidget.h"
#include "platform/numformat.h"
#include "platform/paintbox.h"
#include "platform/tickcount.h"
#include "scripteddialogs.h"
#include "testhelpers.h"
#include "windowfixture.h"

Q_DECLARE_METATYPE(TViewPoint)

namespace platform {
char* toString(const TPoint& p) { return QTest::toString(QStringLiteral("(%1, %2)").arg(p.X).arg(p.Y)); }
}  // namespace platform

char* toString(const TViewPoint& v) {
  return QTest::toString(QStringLiteral("(%1, %2, %3)").arg(v.X, 0, 'g', 17).arg(v.Y, 0, 'g', 17).arg(v.Altitude, 0, 'g', 17));
}

namespace {

// The window with a hand-stepped clock: every pump first advances the clock
// (the time a frame and its events take), then runs the actions due by then
// (what the user does while a loop runs), then pumps Qt's events. It records
// the frames the loops draw and the filtered redraws.
class TFlightForm : public TMainForm {
 public:
  struct TFrame {
    uint32_t Time;    // ms on the clock when drawn
    TViewPoint View;  // level-0 map pixels
    bool Filter;
  };

  TFlightForm(TDialogs& dialogs, platform::TManualClock& clock) : TMainForm(dialogs, ','), FClock(clock) {}

  // Runs action inside the first pump that finds the clock at or past atMs.
  void At(uint32_t atMs, std::function<void()> action) { FSchedule.At(atMs, std::move(action)); }

  void ProcessMessages() override {
    // A loop that misses its end would otherwise hang the test run.
    if (++Pumps > PumpLimit) throw std::runtime_error("the loop did not end");
    MaxPumpDepth = std::max(MaxPumpDepth, ++PumpDepth);
    FClock.Advance(Step(FClock.Now()));
    FSchedule.RunDue(FClock);  // may pump again, nested
    TMainForm::ProcessMessages();
    --PumpDepth;
  }
  void PaintViewFast(const TViewPoint& view, bool filter) override {
    Frames.push_back({FClock.Now(), view, filter});
    TMainForm::PaintViewFast(view, filter);
    if (OnFrame) OnFrame();
  }
  void MapPaintBoxPaint() override {
    ++FilteredPaints;
    TMainForm::MapPaintBoxPaint();
  }
  void SetZoomTimer(bool enabled, int intervalMs) override {
    TMainForm::SetZoomTimer(enabled, intervalMs);
    // Most tests give the first tick themselves, at a time of the clock they
    // choose, so the real timer must not tick in between.
    if (!RealTimer) findChild<QTimer*>(QStringLiteral("Timer1"))->stop();
  }

  std::function<uint32_t(uint32_t now)> Step = [](uint32_t) { return 10u; };  // ms a pump takes
  std::function<void()> OnFrame;  // runs after each fast frame is drawn
  std::vector<TFrame> Frames;
  int FilteredPaints = 0;
  int Pumps = 0;
  int PumpLimit = 20000;
  int PumpDepth = 0;     // pumps on the stack now
  int MaxPumpDepth = 0;  // the most there ever were
  bool RealTimer = false;

 private:
  platform::TManualClock& FClock;
  TActionSchedule FSchedule;
};

// A picture with something different everywhere, so views that differ by a
// pixel draw differently.
void WriteBusyJpeg(const QString& path, int width, int height) {
  WriteJpeg(path, width, height, 95,
            [](int x, int y) { return qRgb((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256); });
}

constexpr int kImageWidth = 1200;  // level-0 pixels of the test picture
constexpr int kImageHeight = 900;

}  // namespace

class TFlightTest : public QObject, protected TWindowFixture<TFlightForm> {
  Q_OBJECT

 private:
  platform::TManualClock Clock{5000};
  std::unique_ptr<platform::TScopedTickSource> ClockScope;

  template <class T>
  T* Child(const char* name) {
    T* child = Form->findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) qWarning("no control %s", name);
    return child;
  }
  TPaintBoxWidget* Box() { return Child<TPaintBoxWidget>("MapPaintBox"); }
  TPaintBoxWidget* Overview() { return Child<TPaintBoxWidget>("OverviewPaintBox"); }
  int W() { return Box()->width(); }
  int H() { return Box()->height(); }
  const platform::TBitmap& Surface() { return Box()->Box().Surface(); }
  QTimer* Timer1() { return Child<QTimer>("Timer1"); }

  void Open() {
    const QString path = Dir->filePath(QStringLiteral("busy.jpg"));
    WriteBusyJpeg(path, kImageWidth, kImageHeight);
    Dialogs->OpenAnswers.append(path);
    Child<QAction>("OpenMapFile")->trigger();
    WaitForLoad();
    QVERIFY(!Form->Map().IsEmpty());
    Form->Frames.clear();
    Form->FilteredPaints = 0;
  }
  // What the filtered renderer draws for view into a box of the map box's size.
  platform::TBitmap Filtered(const TViewPoint& view) {
    platform::TPaintBox box(W(), H());
    Form->Map().PaintView(box, view);
    return box.Surface();
  }
  platform::TBitmap Fast(const TViewPoint& view, bool filter) {
    platform::TPaintBox box(W(), H());
    Form->Map().PaintViewFast(box, view, filter);
    return box.Surface();
  }
  void Wheel(QWidget* over, QPoint p, int delta) {
    const QPoint at = over->mapTo(Form.get(), p);
    QWheelEvent event(at, Form->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Form->windowHandle(), &event);
  }
  // A touchpad's pinch step over the map box at widget point p.
  void Pinch(Qt::NativeGestureType type, QPointF p, double value = 0) {
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, p, Box()->mapTo(Form.get(), p),
                              Box()->mapToGlobal(p), value, QPointF());
    QCoreApplication::sendEvent(Box(), &event);
  }
  // The statuses of the three panels.
  QStringList Status() { return {Form->StatusText(0), Form->StatusText(1), Form->StatusText(2)}; }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    Clock.Set(5000);
    ClockScope = std::make_unique<platform::TScopedTickSource>(&Clock);
    Make(Clock);
    if (QTest::currentTestFailed()) return;
    // A small box keeps the many frames quick; durations do not depend on it.
    Form->resize(560, 420);
    Show();
    if (QTest::currentTestFailed()) return;
    QVERIFY(W() > 100 && H() > 100);
  }

  void cleanup() {
    // An error box means a handler failed on the way.
    QVERIFY(Dialogs->Errors.isEmpty());
    Stop();
    ClockScope.reset();
  }

  // The flight lasts Round(S * 1000 / speed) ms: with the clock a millisecond
  // a frame near the end, the frame at D - 1 ms is still on the way and the
  // one at D ms is the last, at the end of the path.
  void durationFollowsPathLengthAndSpeed_data() {
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("duration");
    for (const auto& c : looptables::DurationCases) QTest::addRow("speed %d", c.Speed) << c.Speed << c.DurationMs;
  }
  void durationFollowsPathLengthAndSpeed() {
    QFETCH(int, speed);
    QFETCH(int, duration);
    Open();
    Child<QSlider>("speedTrackBar")->setValue(speed);
    const TViewPoint from = looptables::DurationFrom, to = looptables::DurationTo;
    const TZelkmath path(from, to, looptables::DurationRho);
    const double s = path.PathLength();
    Form->SetView(from);
    const uint32_t start = Clock.Now();
    // Large steps until just before the end, then one millisecond a pump.
    Form->Step = [start, duration](uint32_t now) -> uint32_t {
      const int32_t left = duration - 3 - platform::TickDiff(now, start);
      return left > 0 ? static_cast<uint32_t>(std::min(left, 250)) : 1u;
    };
    Form->NavigateTo(to);

    const auto& frames = Form->Frames;
    QVERIFY(frames.size() >= 3);
    const auto& last = frames.back();
    const auto& beforeLast = frames[frames.size() - 2];
    QCOMPARE(platform::TickDiff(last.Time, start), duration);
    QCOMPARE(platform::TickDiff(beforeLast.Time, start), duration - 1);
    QCOMPARE(last.View, path.PointAt(s));
    QCOMPARE(beforeLast.View, path.PointAt(static_cast<double>(duration - 1) / duration * s));
    QCOMPARE(Form->View(), to);
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
  }

  // The first frame shows the path near its start, every frame is the fast
  // picture of its view with the status line following, and the end is the
  // target drawn filtered, with the overview frame of the last frame.
  void framesAndFinalPicture() {
    Open();
    const TViewPoint from{0, 0, 300}, to{1000, 0, 300};
    const TZelkmath path(from, to, 1.5);
    const double s = path.PathLength();
    Form->SetView(from);
    const uint32_t start = Clock.Now();
    platform::TBitmap firstFrame;
    Form->OnFrame = [&] {
      if (Form->Frames.size() == 1) firstFrame = Surface();
    };
    QStringList statusMidway;
    TViewPoint viewMidway;
    Form->At(start + 1000, [&] {
      statusMidway = Status();
      viewMidway = Form->View();
    });
    Form->NavigateTo(to);

    const auto& frames = Form->Frames;
    QVERIFY(frames.size() > 100);
    QCOMPARE(platform::TickDiff(frames.front().Time, start), 10);
    QCOMPARE(frames.front().View, path.PointAt(10.0 / 2710 * s));
    QVERIFY(testhelpers::SamePixels(firstFrame, Fast(frames.front().View, true)));
    for (const auto& f : frames) QVERIFY(f.Filter);
    QCOMPARE(frames.back().View, path.PointAt(s));
    // Midway the status shows "Zooming" with the view of that frame.
    QCOMPARE(statusMidway[2], QStringLiteral("Zooming"));
    QCOMPARE(statusMidway[1],
             QStringLiteral("Altitude: ") + QString::fromStdString(platform::FormatStatusNumber(viewMidway.Altitude, ',')));
    QVERIFY(viewMidway.Altitude > 300);  // a long pan rises

    QCOMPARE(Form->FilteredPaints, 1);
    QVERIFY(testhelpers::SamePixels(Surface(), Filtered(to)));
    QCOMPARE(Status(), (QStringList{QStringLiteral("Position: 1000,00 : 0,00"), QStringLiteral("Altitude: 300,00"),
                                    QStringLiteral("Ready")}));
    platform::TPaintBox overview(Overview()->width(), Overview()->height());
    const platform::TRect frame =
        Form->Map().DrawViewFrame(overview, platform::TRect{-1, -1, -1, -1}, frames.back().View, W(), H());
    QVERIFY(!frame.IsEmpty());
    QVERIFY(Form->ViewFrame() == frame);

    // Unticked, the frames are stretched without halftoning.
    Child<QAction>("ZoomFilter")->trigger();
    Form->Frames.clear();
    Form->NavigateTo(from);
    QVERIFY(!Form->Frames.empty());
    for (const auto& f : Form->Frames) QVERIFY(!f.Filter);
  }

  // Flights that draw no fast frame: the early exit (the view stays where it
  // is), and the jumps of a zero duration or a path of no finite length.
  void flightsWithoutFrames_data() {
    QTest::addColumn<TViewPoint>("view");
    QTest::addColumn<TViewPoint>("target");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("frames");
    QTest::addColumn<bool>("moves");
    QTest::newRow("already there") << TViewPoint{100, 200, 300} << TViewPoint{100, 200, 300} << 10 << false << false;
    QTest::newRow("rounds onto the target") << TViewPoint{100.4, 200, 300} << TViewPoint{100, 200, 300} << 10 << false
                                            << false;
    QTest::newRow("centre after a zoom") << TViewPoint{100, 200, 212.13} << TViewPoint{100, 200, 212.13} << 10 << false
                                         << true;
    QTest::newRow("fraction of a pixel, fast") << TViewPoint{1000.6, 800, 1000} << TViewPoint{1000, 800, 1000} << 50
                                               << false << true;
    QTest::newRow("fraction of a pixel, slow") << TViewPoint{1000.6, 800, 1000} << TViewPoint{1000, 800, 1000} << 10
                                               << true << true;
    QTest::newRow("altitude 0") << TViewPoint{0, 0, 300} << TViewPoint{500, 400, 0} << 10 << false << true;
    QTest::newRow("from altitude 0") << TViewPoint{500, 400, 0} << TViewPoint{0, 0, 300} << 10 << false << true;
  }
  void flightsWithoutFrames() {
    QFETCH(TViewPoint, view);
    QFETCH(TViewPoint, target);
    QFETCH(int, speed);
    QFETCH(bool, frames);
    QFETCH(bool, moves);
    Open();
    Child<QSlider>("speedTrackBar")->setValue(speed);
    Form->Step = [](uint32_t) { return 1u; };
    Form->SetView(view);
    Form->NavigateTo(target);
    QCOMPARE(!Form->Frames.empty(), frames);
    QCOMPARE(Form->View(), moves ? target : view);
    QCOMPARE(Form->FilteredPaints, moves ? 1 : 0);
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
    if (moves) QVERIFY(testhelpers::SamePixels(Surface(), Filtered(target)));
  }

  // A left press flies to the map point under it at the current altitude,
  // whole or not.
  void leftPressFliesToThePointUnderIt() {
    Open();
    const TViewPoint view{600, 450, 212.5};
    Form->SetView(view);
    const QPoint p(W() / 4, H() / 3);
    const platform::TPoint target = ::ScreenToMap(view, W(), H(), {p.x(), p.y()});
    QTest::mouseClick(Box(), Qt::LeftButton, {}, p);
    QVERIFY(!Form->Frames.empty());
    QCOMPARE(Form->View(), (TViewPoint{static_cast<double>(target.X), static_cast<double>(target.Y), 212.5}));
  }

  // Any button on the overview flies to the map point drawn under it,
  // unrounded; before any image, to (0, 0).
  void overviewPressTargets_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<double>("fx");  // the press at this fraction of the overview box
    QTest::addColumn<double>("fy");
    // Not (0, 0): QTest reads a null point as the widget's centre.
    QTest::newRow("left, left edge") << int(Qt::LeftButton) << 0.0 << 0.02;
    QTest::newRow("right, inside") << int(Qt::RightButton) << 0.31 << 0.77;
    QTest::newRow("middle, last pixel") << int(Qt::MiddleButton) << 1.0 << 1.0;
  }
  void overviewPressTargets() {
    QFETCH(int, button);
    QFETCH(double, fx);
    QFETCH(double, fy);
    Open();
    Form->SetView({500, 400, 250.5});
    const int wo = Overview()->width(), ho = Overview()->height();
    const int x = std::min(wo - 1, static_cast<int>(fx * wo)), y = std::min(ho - 1, static_cast<int>(fy * ho));
    QTest::mouseClick(Overview(), static_cast<Qt::MouseButton>(button), {}, QPoint(x, y));
    const TViewPoint expected{static_cast<double>(int64_t{kImageWidth} * x) / wo,
                              static_cast<double>(int64_t{kImageHeight} * y) / ho, 250.5};
    QCOMPARE(Form->View(), expected);
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
  }
  void overviewPressBeforeAnyImage() {
    Form->SetView({500, 400, 300});
    QTest::mouseClick(Overview(), Qt::LeftButton, {}, QPoint(30, 40));
    QCOMPARE(Form->View(), (TViewPoint{0, 0, 300}));
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
  }

  // A click during a flight hands its target to the running flight, which
  // goes on from the view of that moment to the new target; nothing is drawn
  // inside the click and the first target is given up.
  void secondClickRetargetsTheFlight() {
    Open();
    Form->SetView({0, 0, 300});
    const uint32_t start = Clock.Now();
    const QPoint p(W() / 5, H() / 4);
    TViewPoint second;
    size_t framesBefore = 0, framesAfter = 0;
    Form->At(start + 1500, [&] {
      const platform::TPoint q = Form->ScreenToMap({p.x(), p.y()});
      second = TViewPoint{static_cast<double>(q.X), static_cast<double>(q.Y), Form->View().Altitude};
      framesBefore = Form->Frames.size();
      QTest::mouseClick(Box(), Qt::LeftButton, {}, p);
      framesAfter = Form->Frames.size();
    });
    Form->NavigateTo({1000, 0, 300});
    QVERIFY(framesBefore > 0);
    QCOMPARE(framesAfter, framesBefore);
    QVERIFY(Form->Frames.size() > framesAfter + 10);
    QCOMPARE(Form->MaxPumpDepth, 1);
    QCOMPARE(Form->View(), second);
    QCOMPARE(Form->FilteredPaints, 1);
    QVERIFY(testhelpers::SamePixels(Surface(), Filtered(second)));
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
  }

  // A held arrow key repeats every 33 ms inside the flights it starts, and a
  // wheel burst sends notches faster than any flight ends: neither nests a
  // pump in a pump. The key pans on without turning back or climbing away,
  // the wheel zooms in all the way, and both end at rest with "Ready".
  void heldKeyAndWheelBurstDoNotNest() {
    constexpr int kRepeats = 2000;
    Open();
    Form->PumpLimit = 100000;
    const TViewPoint start{600, 450, 300};
    Form->SetView(start);
    auto* panel = Child<QFrame>("MapPanel");
    int keys = 0;
    std::function<void()> repeat = [&] {
      QTest::keyPress(panel, Qt::Key_Right);
      if (++keys < kRepeats) Form->At(Clock.Now() + 33, repeat);
    };
    Form->At(Clock.Now() + 33, repeat);
    QTest::keyPress(panel, Qt::Key_Right);
    QCOMPARE(keys, kRepeats);
    QCOMPARE(Form->MaxPumpDepth, 1);
    for (size_t i = 1; i < Form->Frames.size(); ++i) QVERIFY(Form->Frames[i].View.X >= Form->Frames[i - 1].View.X);
    double highest = 0;
    for (const auto& f : Form->Frames) highest = std::max(highest, f.View.Altitude);
    QVERIFY2(highest < 2 * start.Altitude, qPrintable(QString::number(highest)));
    QVERIFY(Form->View().X > start.X + kRepeats);
    QCOMPARE(Form->View().Altitude, start.Altitude);
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));

    Form->SetView(start);
    Form->MaxPumpDepth = 0;
    int notches = 0;
    const QPoint p(W() / 3, H() / 2);
    std::function<void()> burst = [&] {
      for (int i = 0; i < 5 && notches < kRepeats; ++i, ++notches) Wheel(Box(), p, 120);
      if (notches < kRepeats) Form->At(Clock.Now() + 1, burst);
    };
    Form->At(Clock.Now() + 1, burst);
    Wheel(Box(), p, 120);
    QCOMPARE(notches, kRepeats);
    QCOMPARE(Form->MaxPumpDepth, 1);
    QCOMPARE(Form->View().Altitude, AltitudeLimits(kImageWidth, kImageHeight, W(), H()).Min);
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
    QVERIFY(testhelpers::SamePixels(Surface(), Filtered(Form->View())));
  }

  // Holding a zoom button: the altitude follows the time since the first
  // tick, the centre stays, the status line and the overview frame keep the
  // view from before the press, and the release draws the view filtered
  // without running the button's action as well.
  void zoomAltitudeFollowsTheClock_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("heldMs");
    QTest::addColumn<double>("altitude");
    for (const auto& c : looptables::ZoomCases)
      QTest::addRow("%s, %u ms", c.In ? "in" : "out", c.HeldMs)
          << QString(c.In ? "ToolButton5" : "ToolButton6") << static_cast<int>(c.HeldMs) << c.Altitude;
  }
  void zoomAltitudeFollowsTheClock() {
    QFETCH(QString, button);
    QFETCH(int, heldMs);
    QFETCH(double, altitude);
    Open();
    Form->NavigateTo({600, 450, 300});
    const QStringList statusBefore = Status();
    const platform::TRect frameBefore = Form->ViewFrame();
    Form->Frames.clear();
    Form->FilteredPaints = 0;
    auto* b = Child<QToolButton>(button.toLatin1().constData());
    QTest::mousePress(b, Qt::LeftButton);
    QCOMPARE(Form->Timer1Tag(), button == QStringLiteral("ToolButton5") ? 0 : 1);
    const uint32_t start = Clock.Now();
    // The last frame before the release is drawn heldMs after the first tick.
    Form->At(start + static_cast<uint32_t>(heldMs) + 10, [&] { QTest::mouseRelease(b, Qt::LeftButton); });
    Form->Timer1Timer();  // the first tick

    QCOMPARE(Form->Frames.front().View, (TViewPoint{600, 450, 300}));  // t = 0
    QCOMPARE(Form->Frames.back().View, (TViewPoint{600, 450, altitude}));
    QCOMPARE(Form->View(), (TViewPoint{600, 450, altitude}));
    QCOMPARE(Form->FilteredPaints, 1);
    QVERIFY(testhelpers::SamePixels(Surface(), Filtered(Form->View())));
    QCOMPARE(Status(), statusBefore);
    QVERIFY(Form->ViewFrame() == frameBefore);
    QVERIFY(!Timer1()->isActive());
    QCOMPARE(Timer1()->interval(), 100);
    // The queued end of the release leaves the actions working again.
    QCoreApplication::processEvents();
    QCOMPARE(Form->View(), (TViewPoint{600, 450, altitude}));
  }

  // A release before the first tick changes nothing but one filtered redraw,
  // and a tick that comes late finds the timer off.
  void releaseBeforeTheFirstTick() {
    Open();
    Form->SetView({600, 450, 300});
    auto* b = Child<QToolButton>("ToolButton5");
    QTest::mousePress(b, Qt::LeftButton);
    QTest::mouseRelease(b, Qt::LeftButton);
    Form->Timer1Timer();
    QCOMPARE(Form->View(), (TViewPoint{600, 450, 300}));
    QVERIFY(Form->Frames.empty());
    QCOMPARE(Form->FilteredPaints, 1);
    QVERIFY(!Timer1()->isActive());
    QCOMPARE(Timer1()->interval(), 100);
  }

  // The press switches Timer1 on; its own tick starts the zoom.
  void timerTickStartsTheZoom() {
    Open();
    Form->SetView({600, 450, 300});
    Form->RealTimer = true;
    auto* b = Child<QToolButton>("ToolButton5");
    bool released = false;
    QTest::mousePress(b, Qt::LeftButton);
    QVERIFY(Timer1()->isActive());
    QCOMPARE(Timer1()->interval(), 100);
    // The clock moves only inside the loop: the release comes 300 ms into it.
    Form->At(Clock.Now() + 300, [&] {
      QTest::mouseRelease(b, Qt::LeftButton);
      released = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(released, 10000);
    QVERIFY(!Form->Frames.empty());
    QCOMPARE(Form->View().X, 600.0);
    QVERIFY(Form->View().Altitude < 300 && Form->View().Altitude >= 300 * std::pow(0.5, 0.31));
    QVERIFY(!Timer1()->isActive());
    QCOMPARE(Timer1()->interval(), 100);
  }

  // A city picked while the button is held flies to its end; the zoom then
  // goes on from the city's view, with its own clock restarted there.
  void cityFlightInsideAHeldZoom() {
    Open();
    Form->NavigateTo({600, 450, 300});
    auto* b = Child<QToolButton>("ToolButton5");
    QTest::mousePress(b, Qt::LeftButton);
    const uint32_t start = Clock.Now();
    const TViewPoint city{900, 600, 200};
    size_t zoomFramesBefore = 0;
    QStringList statusAfterCity;
    Form->At(start + 400, [&] {
      zoomFramesBefore = Form->Frames.size();
      Form->NavigateTo(city);
      statusAfterCity = Status();
      Form->At(Clock.Now() + 1010, [&] { QTest::mouseRelease(b, Qt::LeftButton); });
    });
    Form->Timer1Timer();

    QVERIFY(Form->Frames.size() > zoomFramesBefore + 10);
    QCOMPARE(Form->View(), (TViewPoint{900, 600, 100}));
    // The zoom wrote no status: it still shows the city at the flight's end.
    QCOMPARE(statusAfterCity[2], QStringLiteral("Ready"));
    QCOMPARE(Status(), statusAfterCity);
  }

  // A close requested at a pump of a loop ends the loop without another
  // frame or the final filtered view; the pyramid goes only once the loop
  // has returned.
  void closeDuringAFlight() {
    Open();
    Form->SetView({0, 0, 300});
    size_t framesAtClose = 0;
    Form->At(Clock.Now() + 500, [&] {
      framesAtClose = Form->Frames.size();
      QMetaObject::invokeMethod(Form.get(), &QWidget::close, Qt::QueuedConnection);
    });
    Form->NavigateTo({1000, 0, 300});
    QVERIFY(framesAtClose > 0);
    QCOMPARE(Form->Frames.size(), framesAtClose);
    QCOMPARE(Form->FilteredPaints, 0);
    QVERIFY(Form->Closing());
    QVERIFY(Form->HasMap());
    QTRY_VERIFY(!Form->HasMap());
    QVERIFY(!Form->isVisible());
    // Nothing flies or draws from the released pyramid.
    Form->NavigateTo({0, 0, 300});
    QCOMPARE(Form->Frames.size(), framesAtClose);
    Form->MapPaintBoxPaint();
    Box()->resize(W() + 7, H());
  }

  void closeDuringAZoom() {
    Open();
    Form->SetView({600, 450, 300});
    auto* b = Child<QToolButton>("ToolButton6");
    QTest::mousePress(b, Qt::LeftButton);
    size_t framesAtClose = 0;
    Form->At(Clock.Now() + 300, [&] {
      framesAtClose = Form->Frames.size();
      QMetaObject::invokeMethod(Form.get(), &QWidget::close, Qt::QueuedConnection);
    });
    Form->Timer1Timer();
    QVERIFY(framesAtClose > 0);
    QCOMPARE(Form->Frames.size(), framesAtClose);
    QVERIFY(Form->HasMap());
    QTRY_VERIFY(!Form->HasMap());
    // A release after the close draws nothing.
    QTest::mouseRelease(b, Qt::LeftButton);
    QCOMPARE(Form->FilteredPaints, 0);
  }

  // With a flight nested in a zoom the pyramid stays until the zoom, the
  // outermost loop, has returned too.
  void closeDuringAFlightInsideAZoom() {
    Open();
    Form->SetView({600, 450, 300});
    QTest::mousePress(Child<QToolButton>("ToolButton5"), Qt::LeftButton);
    const uint32_t start = Clock.Now();
    bool mapAfterFlight = false;
    size_t framesAfterFlight = 0;
    Form->At(start + 200, [&] {
      Form->NavigateTo({100, 100, 300});
      mapAfterFlight = Form->HasMap();
      framesAfterFlight = Form->Frames.size();
    });
    Form->At(start + 400, [&] { QMetaObject::invokeMethod(Form.get(), &QWidget::close, Qt::QueuedConnection); });
    Form->Timer1Timer();
    QVERIFY(mapAfterFlight);
    QCOMPARE(Form->Frames.size(), framesAfterFlight);
    QCOMPARE(Form->FilteredPaints, 0);
    QVERIFY(Form->HasMap());
    QTRY_VERIFY(!Form->HasMap());
  }

  // Zoom In and Zoom Out fly to half and double the altitude about the
  // centre, kept inside the altitudes the image and the box allow.
  void menuZoomSteps_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");  // < 0: the highest altitude allowed
    QTest::newRow("in") << QStringLiteral("ZoomIn2") << 300.0 << 150.0;
    QTest::newRow("out") << QStringLiteral("ZoomOut2") << 300.0 << 600.0;
    QTest::newRow("in, near the ground") << QStringLiteral("ZoomIn2") << 1.5 << 1.0;
    QTest::newRow("out, near the top") << QStringLiteral("ZoomOut2") << 70000.0 << -1.0;
  }
  void menuZoomSteps() {
    QFETCH(QString, action);
    QFETCH(double, from);
    QFETCH(double, to);
    auto* item = Child<QAction>(action.toLatin1().constData());
    item->trigger();
    QCOMPARE(Form->View(), (TViewPoint{0, 0, 300}));  // disabled before a map is open
    Open();
    Form->SetView({600, 450, from});
    item->trigger();
    const double expected = to >= 0 ? to : AltitudeLimits(kImageWidth, kImageHeight, W(), H()).Max;
    QCOMPARE(Form->View(), (TViewPoint{600, 450, expected}));
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
  }

  // A wheel notch over the map box zooms about the map point under the
  // pointer; elsewhere the wheel runs the zoom actions.
  void wheelOverTheMapBox() {
    const QPoint p(W() / 4, H() / 3);
    Wheel(Box(), p, 120);
    QCOMPARE(Form->View(), (TViewPoint{0, 0, 300}));  // nothing before a map is open
    Open();
    const TViewPoint start{600, 450, 300};
    const TAltitudeRange range = AltitudeLimits(kImageWidth, kImageHeight, W(), H());
    Form->SetView(start);
    Wheel(Box(), p, 120);
    const TViewPoint in = WheelZoomView(start, {p.x(), p.y()}, true, W(), H(), range);
    QCOMPARE(Form->View(), in);
    QVERIFY(in.Altitude < 300);
    // The map point under the pointer stays there, to a pixel.
    const platform::TPoint before = ::ScreenToMap(start, W(), H(), {p.x(), p.y()});
    const platform::TPoint after = ::ScreenToMap(in, W(), H(), {p.x(), p.y()});
    QVERIFY(std::abs(before.X - after.X) <= 1 && std::abs(before.Y - after.Y) <= 1);

    // Half a notch does nothing until the other half comes.
    Form->SetView(start);
    Wheel(Box(), p, -60);
    QCOMPARE(Form->View(), start);
    Wheel(Box(), p, -60);
    QCOMPARE(Form->View(), WheelZoomView(start, {p.x(), p.y()}, false, W(), H(), range));

    // Elsewhere: the zoom action about the centre.
    Form->SetView(start);
    Wheel(Child<QWidget>("OverviewPanel"), QPoint(10, 10), 120);
    QCOMPARE(Form->View(), (TViewPoint{600, 450, 150}));
  }

  // A pinch zooms about the fingers with fast frames, and its end draws the
  // exact view at rest with "Ready"; nothing before a map is open.
  void pinchZoomsAboutTheFingers() {
    Pinch(Qt::BeginNativeGesture, {50, 40});
    Pinch(Qt::ZoomNativeGesture, {50, 40}, 0.5);
    Pinch(Qt::EndNativeGesture, {50, 40});
    QCOMPARE(Form->View(), (TViewPoint{0, 0, 300}));
    Open();
    const TViewPoint start{600, 450, 300};
    Form->SetView(start);
    const double r = Box()->Ratio();
    Pinch(Qt::BeginNativeGesture, {50, 40});
    Pinch(Qt::ZoomNativeGesture, {50, 40}, 0.25);
    Pinch(Qt::ZoomNativeGesture, {60, 45}, 0.25);
    QCOMPARE(Form->Frames.size(), size_t{2});
    QCOMPARE(Form->FilteredPaints, 0);
    const TViewPoint pinched = Form->View();
    QCOMPARE(Form->Frames.back().View, pinched);
    QVERIFY(qFuzzyCompare(pinched.Altitude, 300 / 1.5625));
    // The map point under the fingers at the start is under them at the end.
    const TAltitudeRange range = AltitudeLimits(kImageWidth, kImageHeight, W(), H());
    QCOMPARE(pinched, ZoomedAboutView(start, 50 * r, 40 * r, 60 * r, 45 * r, 1 / 1.5625, Box()->Box().Width(),
                                      Box()->Box().Height(), range));
    Pinch(Qt::EndNativeGesture, {60, 45});
    QCOMPARE(Form->View(), pinched);
    QCOMPARE(Form->FilteredPaints, 1);
    QVERIFY(testhelpers::SamePixels(Surface(), Filtered(pinched)));
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
  }

  // Quick notches add up: a notch during a wheel flight multiplies the
  // altitude that flight is heading for, while one during any other flight
  // starts from the view of the moment.
  void quickNotchesAccumulate() {
    Open();
    const TViewPoint start{600, 450, 300};
    const TAltitudeRange range = AltitudeLimits(kImageWidth, kImageHeight, W(), H());
    const QPoint p(W() / 3, H() / 2);
    const platform::TPoint q{p.x(), p.y()};
    Form->SetView(start);
    Form->At(Clock.Now() + 100, [&] { Wheel(Box(), p, 120); });
    Wheel(Box(), p, 120);
    const TViewPoint twice = WheelZoomView(WheelZoomView(start, q, true, W(), H(), range), q, true, W(), H(), range);
    QCOMPARE(Form->View(), twice);
    QVERIFY(std::abs(twice.Altitude - 150) < 1e-9);

    // The finished wheel flight leaves nothing pending for a click's flight.
    TViewPoint atNotch;
    Form->At(Clock.Now() + 100, [&] {
      atNotch = Form->View();
      Wheel(Box(), p, 120);
    });
    QTest::mouseClick(Box(), Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(atNotch != twice);
    QCOMPARE(Form->View(), WheelZoomView(atNotch, q, true, W(), H(), range));
  }

  // Drag to pan, inside the press's flight: a move within the drag distance
  // is still part of a click; the move beyond it ends the flight where it is
  // and grabs the map pixel under the pointer, which then stays under it,
  // exactly as ScreenToMap maps it, in fast frames with "Zooming". The
  // release draws the view filtered and shows "Ready".
  void dragPansInsideTheFlight() {
    Open();
    Form->SetView({600, 450, 300});
    const int d = QApplication::startDragDistance();
    const QPoint press(W() / 3, H() / 3);
    const QPoint near = press + QPoint(d / 2, d / 2);
    const QPoint grab = press + QPoint(d + 1, 0);
    const QPoint to(W() / 5, H() - 3);
    platform::TPoint grabbed{};
    size_t framesBeforeGrab = 0;
    TViewPoint atGrab{};
    QStringList whileDragging;
    Form->At(Clock.Now() + 300, [&] {
      QTest::mouseMove(Box(), near);
      framesBeforeGrab = Form->Frames.size();
      atGrab = Form->View();
      grabbed = Form->ScreenToMap({grab.x(), grab.y()});
      QTest::mouseMove(Box(), grab);
      QTest::mouseMove(Box(), to);
      whileDragging = Status();
    });
    QTest::mousePress(Box(), Qt::LeftButton, {}, press);
    // The flight had begun, and ended at the grab: it drew nothing after the
    // drag's frames and never reached its target.
    QVERIFY(framesBeforeGrab > 0);
    QVERIFY(atGrab != (TViewPoint{600, 450, 300}));
    QCOMPARE(Form->Frames.size(), framesBeforeGrab + 2);
    QCOMPARE(Form->Frames.back().View, Form->View());
    QCOMPARE(Form->FilteredPaints, 0);
    QCOMPARE(whileDragging[2], QStringLiteral("Zooming"));
    QCOMPARE(Status()[2], QStringLiteral("Zooming"));
    QCOMPARE(Form->ScreenToMap({to.x(), to.y()}), grabbed);
    QCOMPARE(Form->View().Altitude, atGrab.Altitude);
    // Back and forth, then the release.
    QTest::mouseMove(Box(), QPoint(W() - 2, 1));
    QCOMPARE(Form->ScreenToMap({W() - 2, 1}), grabbed);
    QTest::mouseMove(Box(), to);
    QCOMPARE(Form->ScreenToMap({to.x(), to.y()}), grabbed);
    const TViewPoint dropped = Form->View();
    QTest::mouseRelease(Box(), Qt::LeftButton, {}, to);
    QCOMPARE(Form->View(), dropped);
    QCOMPARE(Form->FilteredPaints, 1);
    QCOMPARE(Status()[2], QStringLiteral("Ready"));
    QVERIFY(testhelpers::SamePixels(Surface(), Filtered(dropped)));
    // Moves after the release pan nothing.
    QTest::mouseMove(Box(), press);
    QCOMPARE(Form->View(), dropped);
  }

  // A press whose move stays within the drag distance is a click: its flight
  // goes to the point pressed, and the release pans nothing.
  void smallMoveStillFlies() {
    Open();
    const TViewPoint view{600, 450, 300};
    Form->SetView(view);
    const int d = QApplication::startDragDistance();
    const QPoint press(W() / 3, H() / 3);
    const platform::TPoint target = ::ScreenToMap(view, W(), H(), {press.x(), press.y()});
    Form->At(Clock.Now() + 200, [&] { QTest::mouseMove(Box(), press + QPoint(d, 0)); });
    QTest::mousePress(Box(), Qt::LeftButton, {}, press);
    QTest::mouseRelease(Box(), Qt::LeftButton, {}, press + QPoint(d, 0));
    QCOMPARE(Form->View(), (TViewPoint{static_cast<double>(target.X), static_cast<double>(target.Y), 300}));
    QCOMPARE(Status()[2], QStringLiteral("Ready"));
  }

  // A drag after the press's flight has ended pans from where it ended; a
  // newer flight (the wheel) takes the view from the drag.
  void dragAfterTheFlightAndWheelDuringTheDrag() {
    Open();
    Form->SetView({600, 450, 300});
    const QPoint press(W() / 2, H() / 2);
    QTest::mousePress(Box(), Qt::LeftButton, {}, press);
    const TViewPoint landed = Form->View();
    const platform::TPoint grabbed = Form->ScreenToMap({press.x() + 40, press.y()});
    QTest::mouseMove(Box(), press + QPoint(40, 0));
    QCOMPARE(Form->View(), landed);  // grabbed where it was
    QTest::mouseMove(Box(), press + QPoint(-60, 30));
    QCOMPARE(Form->ScreenToMap({press.x() - 60, press.y() + 30}), grabbed);
    Wheel(Box(), press, 120);
    const TViewPoint wheeled = Form->View();
    QVERIFY(wheeled.Altitude < landed.Altitude);
    QTest::mouseMove(Box(), press + QPoint(-90, 50));
    QCOMPARE(Form->View(), wheeled);
    QTest::mouseRelease(Box(), Qt::LeftButton, {}, press + QPoint(-90, 50));
    QCOMPARE(Form->View(), wheeled);
    QCOMPARE(Status()[2], QStringLiteral("Ready"));
  }

  // With the map panel focused the arrows pan a quarter of the view, + and -
  // zoom like the menu, Home shows the whole image and 1 one level-0 pixel
  // on each pixel of the box; other widgets keep their keys.
  void keysOnTheMapPanel_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Altitude -1: panned by (X, Y) steps of the box; 0: the whole image;
    // -2: the box's shorter side.
    QTest::addColumn<TViewPoint>("expected");
    QTest::newRow("left") << int(Qt::Key_Left) << 0 << TViewPoint{-1, 0, -1};
    QTest::newRow("right") << int(Qt::Key_Right) << 0 << TViewPoint{1, 0, -1};
    QTest::newRow("up") << int(Qt::Key_Up) << 0 << TViewPoint{0, -1, -1};
    QTest::newRow("down") << int(Qt::Key_Down) << 0 << TViewPoint{0, 1, -1};
    QTest::newRow("plus") << int(Qt::Key_Plus) << 0 << TViewPoint{600, 450, 150};
    QTest::newRow("minus, keypad") << int(Qt::Key_Minus) << int(Qt::KeypadModifier) << TViewPoint{600, 450, 600};
    QTest::newRow("home") << int(Qt::Key_Home) << 0 << TViewPoint{0, 0, 0};
    QTest::newRow("one") << int(Qt::Key_1) << 0 << TViewPoint{600, 450, -2};
    QTest::newRow("ctrl+left") << int(Qt::Key_Left) << int(Qt::ControlModifier) << TViewPoint{600, 450, 300};
  }
  void keysOnTheMapPanel() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(TViewPoint, expected);
    Open();
    const TViewPoint start{600, 450, 300};
    Form->SetView(start);
    if (expected.Altitude == -2) expected.Altitude = std::min(W(), H());
    if (expected.Altitude < 0) expected = PannedView(start, static_cast<int>(expected.X), static_cast<int>(expected.Y), W(), H());
    if (expected.Altitude == 0) expected = WholeImageView(kImageWidth, kImageHeight, W(), H());
    QTest::keyClick(Child<QFrame>("MapPanel"), static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
    QCOMPARE(Form->View(), expected);
  }
  void keysElsewhereStayThere() {
    Open();
    const TViewPoint start{600, 450, 300};
    Form->SetView(start);
    auto* rho = Child<QSlider>("rhoTrackbar");
    QTest::keyClick(rho, Qt::Key_Right);
    QCOMPARE(rho->value(), 16);
    QCOMPARE(Form->View(), start);
  }

  // A map that finishes loading during a flight is swapped in between two
  // events once the flight has returned: every frame draws from the map the
  // flight started on, and the steps after a load then run.
  void loadedMapWaitsForTheFlight() {
    Open();
    auto control = std::make_shared<THandRowSource::TControl>();
    Form->MakeRowSource = [control](const std::string&) -> std::unique_ptr<TRowSource> {
      return std::make_unique<THandRowSource>(control, 300, 200, [](int x, int y, uint8_t* bgr) {
        bgr[0] = static_cast<uint8_t>(x);
        bgr[1] = static_cast<uint8_t>(y);
        bgr[2] = 90;
      });
    };
    Dialogs->OpenAnswers.append(Dir->filePath(QStringLiteral("new.jpg")));
    Child<QAction>("OpenMapFile")->trigger();
    QVERIFY(Form->Loading());
    std::vector<int> widths;
    Form->OnFrame = [&] { widths.push_back(Form->Map().ImageWidth()); };
    const uint32_t start = Clock.Now();
    bool pendingMidway = false;
    Form->At(start + 500, [&] {
      control->AllowAll();
      // The outcome is a queued call, delivered by this pump inside the flight.
      QTRY_VERIFY(Form->SwapPending());
      pendingMidway = true;
    });
    Form->NavigateTo(TViewPoint{1000, 500, 300});
    QVERIFY(pendingMidway);
    QVERIFY(widths.size() > 10);
    for (int w : widths) QCOMPARE(w, kImageWidth);
    QCOMPARE(Form->View(), (TViewPoint{1000, 500, 300}));
    QTRY_VERIFY(!Form->Loading());
    QCOMPARE(Form->Map().ImageWidth(), 300);
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
  }
};

QTEST_MAIN(TFlightTest)
#include "flight_test.moc"
