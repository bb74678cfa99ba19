// The window's load on its own: what a second open or a cancel does to a
// pyramid already built but held back for a flight, which the window tests
// reach only through a flight's timing.

#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "handrowsource.h"
#include "main/mapload.h"

namespace {

// A plain image of width x height from a source the test lets through.
std::unique_ptr<TRowSource> HandImage(const std::shared_ptr<THandRowSource::TControl>& control, int width,
                                      int height) {
  return std::make_unique<THandRowSource>(control, width, height, [](int x, int y, uint8_t* bgr) {
    bgr[0] = static_cast<uint8_t>(x);
    bgr[1] = static_cast<uint8_t>(y);
    bgr[2] = 90;
  });
}

}  // namespace

class TMapLoadTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TMapLoad> Load;
  std::vector<std::string> Arrived;  // ImageFileName of each load whose outcome came, in order
  std::shared_ptr<TMipMapMap> Built;  // the last outcome's pyramid

  // Starts opening name from an image of the given width that the returned
  // control lets through.
  std::shared_ptr<THandRowSource::TControl> Start(const std::string& name, int width, bool hadMap = false) {
    auto control = std::make_shared<THandRowSource::TControl>();
    Load->StartImage(TMapLoad::TOpening{name, false, {}, hadMap}, HandImage(control, width, 30),
                     [this, name](TPyramidLoader::TOutcome outcome) {
                       Arrived.push_back(name);
                       Built = std::move(outcome.Map);
                     });
    return control;
  }

  // Waits for the next outcome and holds its pyramid, as the window does
  // while a flight still runs.
  void HoldNext(const std::string& warning = {}) {
    const size_t before = Arrived.size();
    QTRY_VERIFY(Arrived.size() > before);
    QVERIFY(Built);
    Load->Hold(std::move(Built), warning);
  }

 private slots:
  void init() {
    Arrived.clear();
    Built.reset();
    Load = std::make_unique<TMapLoad>(
        [this](std::function<void()> call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); });
  }
  void cleanup() { Load.reset(); }

  // The newest choice wins even when the older one is already built: only
  // the second image is swapped in, under its own name.
  void aNewOpenDropsAHeldPyramid() {
    Start("first.jpg", 40)->AllowAll();
    HoldNext("The image file first.jpg is damaged");
    QVERIFY(Load->SwapPending());

    auto second = Start("second.jpg", 70, true);
    QVERIFY(!Load->SwapPending());
    QVERIFY(Load->Loading());
    QCOMPARE(Load->Opening().ImageFileName, std::string("second.jpg"));

    second->AllowAll();
    HoldNext();
    TMipMapMap shown;
    const TMapLoad::TOpening opening = Load->SwapInto(shown);
    QCOMPARE(shown.ImageWidth(), 70);
    QCOMPARE(opening.ImageFileName, std::string("second.jpg"));
    QVERIFY(opening.HadMap);
    // The first image's warning went with it.
    QCOMPARE(Load->TakeWarning(), std::string());
    QVERIFY(!Load->Loading());
    QCOMPARE(Arrived, (std::vector<std::string>{"first.jpg", "second.jpg"}));
  }

  // A cancel ends a load at any stage, a held pyramid too; the load after it
  // is told only its own warning, once.
  void cancelEndsEveryStage() {
    auto running = Start("running.jpg", 50);
    running->AllowRows(10);
    QVERIFY(Load->Cancel());
    running->WaitUntilGone();
    QVERIFY(!Load->Loading());

    Start("held.jpg", 50)->AllowAll();
    HoldNext("held.jpg is damaged");
    QVERIFY(Load->Cancel());
    QVERIFY(!Load->Loading());
    QVERIFY(!Load->SwapPending());
    QVERIFY(!Load->Cancel());

    Start("next.jpg", 60)->AllowAll();
    HoldNext();
    TMipMapMap shown;
    QCOMPARE(Load->SwapInto(shown).ImageFileName, std::string("next.jpg"));
    QCOMPARE(Load->TakeWarning(), std::string());
    // The cancelled load's outcome never came, even after events ran.
    QCoreApplication::processEvents();
    QCOMPARE(Arrived, (std::vector<std::string>{"held.jpg", "next.jpg"}));
  }
};

QTEST_GUILESS_MAIN(TMapLoadTest)
#include "mapload_test.moc"
