// Opening a map while the window goes on working: progress, the picture as it
// decodes, cancelling at every stage, a second open, closing, failing. The
// image comes from a source the test steps by hand on the loading thread.

// libvips first: GLib names a field after a word that Qt makes a macro.
#include "unit/vips_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "calc/decode/imageformats.h"
#include "handrowsource.h"
#include "main/mainform.h"
#include "main/paintboxwidget.h"
#include "windowfixture.h"

namespace {

constexpr int kHandW = 64;  // level-0 pixels of the hand-stepped image
constexpr int kHandH = 48;
const QColor kHandColour(40, 200, 60);
const QColor kOldColour(200, 40, 40);

QColor SurfacePixel(const TPaintBoxWidget* box, int x, int y) {
  const uint8_t* p = box->Box().Surface().ScanLine(y) + 3 * x;
  return QColor(p[2], p[1], p[0]);
}

bool Near(QColor a, QColor b, int tolerance = 4) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

class TLoadingTest : public QObject, protected TWindowFixture<> {
  Q_OBJECT

 private:
  std::shared_ptr<THandRowSource::TControl> Control;  // of the latest hand-stepped load

  template <class T>
  T* Child(const char* name) {
    return Form->findChild<T*>(QString::fromLatin1(name));
  }
  QString Path(const char* name) const { return Dir->filePath(QString::fromLatin1(name)); }
  TPaintBoxWidget* MapBox() { return Child<TPaintBoxWidget>("MapPaintBox"); }
  TPaintBoxWidget* Overview() { return Child<TPaintBoxWidget>("OverviewPaintBox"); }
  QProgressBar* Bar() { return Child<QProgressBar>("LoadProgress"); }

  // Starts opening path, as the Open dialog does.
  void StartOpen(const QString& path) {
    Dialogs->OpenAnswers.append(path);
    Child<QAction>("OpenMapFile")->trigger();
  }
  // A map file with two cities whose image is a real JPEG, opened to the end.
  void OpenOldMap() {
    WriteJpeg(Path("old.jpg"), 200, 100, 100, kOldColour);
    QFile file(Path("old.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old.jpg\r\nHarbour; 10; 20; 300;\r\nAlpha; 1; 2; 3;\r\n");
    file.close();
    StartOpen(Path("old.txt"));
    WaitForLoad();
    QCOMPARE(Form->Map().ImageWidth(), 200);
  }
  // What the timer does ten times a second, here when the test says.
  void Tick() {
    QCoreApplication::processEvents();
    Form->LoadTimerTimer();
  }
  // The window as a person sees it after an open that did not complete.
  void ExpectOldMapKept() {
    QCOMPARE(Form->Map().ImageWidth(), 200);
    QCOMPARE(Form->ImageFileName(), std::string("old.jpg"));
    QCOMPARE(Form->CityCount(), 2);
    QCOMPARE(Overview()->height(), Overview()->width() * 100 / 200);
    QVERIFY(Near(SurfacePixel(Overview(), 5, 5), kOldColour));
    QVERIFY(!Bar()->isVisible());
    QVERIFY(!Form->Loading());
  }

  // Files named hand* come from the hand-stepped source, the rest from the
  // JPEG decoder.
  void UseHandSource() {
    Form->MakeRowSource = [this](const std::string& path) -> std::unique_ptr<TRowSource> {
      if (QFileInfo(QString::fromStdString(path)).fileName().startsWith(QLatin1String("hand"))) {
        Control = std::make_shared<THandRowSource::TControl>();
        return std::make_unique<THandRowSource>(Control, kHandW, kHandH, [](int, int, uint8_t* bgr) {
          bgr[0] = static_cast<uint8_t>(kHandColour.blue());
          bgr[1] = static_cast<uint8_t>(kHandColour.green());
          bgr[2] = static_cast<uint8_t>(kHandColour.red());
        });
      }
      return ImageRowSource(path);
    };
  }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    Start();
    UseHandSource();
  }

  void cleanup() {
    // No loading thread may wait for the test once the window goes.
    if (Control) Control->AllowAll();
    Control.reset();
    Stop();
  }

  // With no map open, the overview and the map box show the rows as they
  // arrive, the image's top-left corner first; the bar follows the rows.
  void pictureGrowsWhileItDecodes() {
    StartOpen(Path("hand.jpg"));
    QVERIFY(Form->Loading());
    QCOMPARE(Form->StatusText(2), QStringLiteral("Loading File"));
    QVERIFY(Bar()->isVisible());
    QCOMPARE(Bar()->value(), 0);

    Control->AllowRows(kHandH / 2);
    Tick();
    QCOMPARE(Bar()->value(), 500);
    QCOMPARE(Overview()->height(), Overview()->width() * kHandH / kHandW);
    QVERIFY(Near(SurfacePixel(Overview(), 10, 2), kHandColour));
    QCOMPARE(SurfacePixel(Overview(), 10, Overview()->height() - 2), QColor(0, 0, 0));
    const int cx = MapBox()->width() / 2, cy = MapBox()->height() / 2;
    QVERIFY(Near(SurfacePixel(MapBox(), cx + 3, cy + 3), kHandColour));
    QCOMPARE(SurfacePixel(MapBox(), cx - 3, cy - 3), QColor(0, 0, 0));
    // The map is not the window's until it is complete.
    QVERIFY(Form->Map().IsEmpty());
    QVERIFY(Form->ImageFileName().empty());

    Control->AllowRows(kHandH);
    WaitForLoad();
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
    QVERIFY(!Bar()->isVisible());
    QCOMPARE(Form->Map().ImageWidth(), kHandW);
    QCOMPARE(QString::fromStdString(Form->ImageFileName()), Path("hand.jpg"));
    QVERIFY(Child<QAction>("SaveMapFile")->isEnabled());
    QVERIFY(!Child<QAction>("CancelLoad")->isEnabled());
  }

  // The report the by-hand run under Xvfb reads: the bar's thousandths and
  // the level-0 rows at every refresh of a load, then "cancelled".
  void loadingReportFollowsTheLoad() {
    QTemporaryDir reportDir;
    const QString report = reportDir.filePath(QStringLiteral("report"));
    Stop();
    qputenv("GLISKO_E2E_REPORT", report.toLocal8Bit());
    Start();
    qunsetenv("GLISKO_E2E_REPORT");
    UseHandSource();
    StartOpen(Path("hand.jpg"));
    // Refreshed here only, so the report holds exactly the test's refreshes.
    Child<QTimer>("LoadTimer")->stop();
    Control->AllowRows(kHandH / 4);
    Tick();
    Control->AllowRows(kHandH / 2);
    Tick();
    Child<QAction>("CancelLoad")->trigger();
    QFile file(report + QStringLiteral(".loading"));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(QString::fromUtf8(file.readAll()),
             QStringLiteral("loading 250 rows 12\nloading 500 rows 24\ncancelled\n"));
    // The view report is a file of its own, written only at "Ready".
    QVERIFY(!QFile::exists(report));
  }

  // With a map open, the map box and everything on it stay the old map's
  // while the overview shows the new image's rows.
  void openMapStaysUntilTheNewOneIsReady() {
    OpenOldMap();
    const platform::TBitmap before = MapBox()->Box().Surface();
    StartOpen(Path("hand.jpg"));
    Control->AllowRows(kHandH / 2);
    Tick();
    QVERIFY(Near(SurfacePixel(Overview(), 10, 2), kHandColour));
    const platform::TBitmap during = MapBox()->Box().Surface();
    QCOMPARE(during.Height(), before.Height());
    for (int y = 0; y < before.Height(); ++y)
      QVERIFY(std::memcmp(before.ScanLine(y), during.ScanLine(y), 3 * static_cast<size_t>(before.Width())) == 0);
    QCOMPARE(Form->Map().ImageWidth(), 200);
    QCOMPARE(Form->CityCount(), 2);
    QVERIFY(Child<QAction>("AddCity")->isEnabled());

    Control->AllowRows(kHandH);
    WaitForLoad();
    QCOMPARE(Form->Map().ImageWidth(), kHandW);
    // An image replaces the city list with none.
    QCOMPARE(Form->CityCount(), 0);
  }

  void cancelAtEveryStage_data() {
    QTest::addColumn<int>("rows");  // -1: before the header is read; kHandH: all rows, the outcome on its way
    QTest::addColumn<bool>("key");  // Escape pressed, else the action run
    QTest::newRow("before the header") << -1 << true;
    QTest::newRow("after the header") << 0 << false;
    QTest::newRow("half the rows") << kHandH / 2 << true;
    QTest::newRow("all rows, not yet swapped in") << kHandH << false;
  }

  // Nothing changes but the status line, and the loading thread lets go of
  // the source and the partial pyramid.
  void cancelAtEveryStage() {
    QFETCH(int, rows);
    QFETCH(bool, key);
    OpenOldMap();
    Dialogs->Errors.clear();
    StartOpen(Path("hand.jpg"));
    if (rows >= 0) Control->AllowRows(rows);
    if (rows > 0) Form->LoadTimerTimer();
    if (rows == kHandH) Control->WaitUntilGone();
    if (key) {
      Form->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(Form.get()));
      QTest::keyClick(Form.get(), Qt::Key_Escape);
    } else {
      Child<QAction>("CancelLoad")->trigger();
    }
    QCOMPARE(Form->StatusText(2), QStringLiteral("Loading Cancelled"));
    if (rows < 0) Control->AllowHeader();
    Control->WaitUntilGone();
    QCoreApplication::processEvents();
    ExpectOldMapKept();
    QCOMPARE(Form->StatusText(2), QStringLiteral("Loading Cancelled"));
    QVERIFY(Dialogs->Errors.isEmpty());
    QVERIFY(!Child<QAction>("CancelLoad")->isEnabled());
  }

  // With no map before, a cancelled load leaves the boxes as they were.
  void cancelWithNoMapLeavesNothing() {
    StartOpen(Path("hand.jpg"));
    Control->AllowRows(kHandH / 2);
    Tick();
    Child<QAction>("CancelLoad")->trigger();
    QVERIFY(Form->Map().IsEmpty());
    const int cx = MapBox()->width() / 2, cy = MapBox()->height() / 2;
    QVERIFY(!Near(SurfacePixel(MapBox(), cx + 3, cy + 3), kHandColour));
    QVERIFY(!Near(SurfacePixel(Overview(), 10, 2), kHandColour));
    QVERIFY(!Child<QAction>("SaveMapFile")->isEnabled());
  }

  // Another open ends the running load and loads its own file.
  void secondOpenDuringALoad() {
    StartOpen(Path("hand.jpg"));
    Control->AllowRows(10);
    WriteJpeg(Path("second.jpg"), 120, 90, 100, kOldColour);
    StartOpen(Path("second.jpg"));
    Control->WaitUntilGone();
    QVERIFY(Control->Stopped());
    WaitForLoad();
    QCOMPARE(Form->Map().ImageWidth(), 120);
    QCOMPARE(QString::fromStdString(Form->ImageFileName()), Path("second.jpg"));
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
    QVERIFY(Dialogs->Errors.isEmpty());
  }

  void closingDuringALoad_data() {
    QTest::addColumn<bool>("exit");
    QTest::newRow("window closed") << false;
    QTest::newRow("File > Exit") << true;
  }

  void closingDuringALoad() {
    QFETCH(bool, exit);
    StartOpen(Path("hand.jpg"));
    Control->AllowRows(10);
    if (exit) {
      Child<QAction>("FileExit")->trigger();
    } else {
      Form->close();
    }
    QVERIFY(Form->Closing());
    QVERIFY(!Form->isVisible());
    Control->WaitUntilGone();
    QVERIFY(Control->Stopped());
    QVERIFY(Dialogs->Errors.isEmpty());
  }

  // A decoder error ends the load with the general error box; the open map,
  // its path and its cities stay.
  void failingLoadKeepsTheOpenMap() {
    OpenOldMap();
    StartOpen(Path("hand.jpg"));
    Control->AllowRows(20);
    Form->LoadTimerTimer();
    Control->FailWith("JPEG error #68");
    WaitForLoad();
    QCOMPARE(Dialogs->Errors.size(), 1);
    QCOMPARE(Dialogs->Errors[0].Title, QStringLiteral("Glisko"));
    QCOMPARE(Dialogs->Errors[0].Text, QStringLiteral("JPEG error #68."));
    QCOMPARE(Form->StatusText(2), QStringLiteral("Loading Failed"));
    ExpectOldMapKept();
  }

  // A file whose data runs out opens as far as it goes and the person is
  // told once, after "Ready"; a file that fails to decode fails again when
  // opened again in the same window, rather than showing black.
  void damagedImagesAreSaidSoAndFailuresStayFailures() {
    const QString whole = Path("whole.jpg");
    WriteJpeg(whole, 160, 120, 90, [](int x, int y) { return qRgb(x, y, x ^ y); });
    QFile file(whole);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto writeCut = [this](const char* name, const QByteArray& data) {
      QFile cut(Path(name));
      QVERIFY(cut.open(QIODevice::WriteOnly));
      cut.write(data.left(data.size() * 6 / 10));
    };
    writeCut("cut.jpg", bytes);
    StartOpen(Path("cut.jpg"));
    WaitForLoad();
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
    QVERIFY(Dialogs->Errors.isEmpty());
    QCOMPARE(Dialogs->Warnings.size(), 1);
    QCOMPARE(Dialogs->Warnings[0].Title, QStringLiteral("Glisko"));
    QVERIFY2(Dialogs->Warnings[0].Text.startsWith(QStringLiteral("The image file ") + Path("cut.jpg") +
                                                  QStringLiteral(" is damaged: the image ends after ")),
             qPrintable(Dialogs->Warnings[0].Text));
    QVERIFY(Dialogs->Warnings[0].Text.endsWith(QStringLiteral(" of 120 rows")));

    const std::string j2k = Path("whole.j2k").toStdString();
    vipsfixture::Save(vipsfixture::Pattern(256, 256, 3, VIPS_INTERPRETATION_sRGB), j2k);
    QFile jpeg2000(QString::fromStdString(j2k));
    QVERIFY(jpeg2000.open(QIODevice::ReadOnly));
    writeCut("cut.j2k", jpeg2000.readAll());
    for (int open = 0; open < 2; ++open) {
      StartOpen(Path("cut.j2k"));
      WaitForLoad();
      QCOMPARE(Form->StatusText(2), QStringLiteral("Loading Failed"));
      QCOMPARE(Dialogs->Errors.size(), open + 1);
      QVERIFY2(Dialogs->Errors[open].Text.startsWith(QStringLiteral("Cannot read image file ") + Path("cut.j2k")),
               qPrintable(Dialogs->Errors[open].Text));
    }
    QCOMPARE(Dialogs->Warnings.size(), 1);
  }
};

QTEST_MAIN(TLoadingTest)
#include "loading_test.moc"
