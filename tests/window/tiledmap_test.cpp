// Tiled maps in the window: opened by address from Open Location, from a
// map file and by a drop, drawn from tiles as they arrive over HTTP, "Ready" once every
// tile of the view is there, and then the same pixels as the image itself.
// libvips (GLib) before Qt, whose "signals" keyword GLib uses as a name.
#include "unit/tiles/tilefixture.h"
#include "unit/tiles/localserver.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#include "calc/pyramid/mipmapmap.h"
#include "main/mainform.h"
#include "main/paintboxwidget.h"
#include "testhelpers.h"
#include "scripteddialogs.h"
#include "windowfixture.h"

class TTiledMapTest : public QObject, protected TWindowFixture<> {
  Q_OBJECT

 private:
  std::string Folder() const { return Dir->path().toStdString(); }
  TPaintBoxWidget* MapBox() { return Form->findChild<TPaintBoxWidget*>(QStringLiteral("MapPaintBox")); }
  void OpenLocation(const QString& address) {
    Dialogs->InputAnswers.append(address);
    Form->findChild<QAction*>(QStringLiteral("OpenLocation"))->trigger();
  }

 private slots:
  void init() { Start(); }
  void cleanup() { Stop(); }

  void opensAnAddressAndIsReadyWithTheImagesOwnPixels() {
    vipsfixture::TImage image = vipsfixture::Pattern(300, 200, 3, VIPS_INTERPRETATION_sRGB);
    const std::string png = Folder() + "/image.png";
    QCOMPARE(vips_image_write_to_file(image.Image, png.c_str(), nullptr), 0);
    tilefixture::WritePyramid(Folder(), "map", 300, 200, tilefixture::TLayout::DeepZoom, 64, 1, ".png");
    const tilefixture::TLocalServer server(Folder());
    OpenLocation(QString::fromStdString(server.Url("map.dzi")));
    WaitForLoad();
    QTRY_COMPARE_WITH_TIMEOUT(Form->StatusText(2), QStringLiteral("Ready"), 20000);
    QVERIFY(Dialogs->Errors.isEmpty());
    // The start view (0, 0, 300) is drawn from level 0 in a box of this size.
    TMipMapMap whole;
    whole.LoadFromFile(png);
    const platform::TBitmap& shown = MapBox()->Box().Surface();
    platform::TPaintBox expected(shown.Width(), shown.Height());
    whole.PaintView(expected, TViewPoint{0, 0, 300});
    QVERIFY(testhelpers::SamePixels(expected.Surface(), shown));

    // A map file whose first line is the address keeps its cities.
    testhelpers::WriteBytes(Folder() + "/remote.txt", server.Url("map.dzi") + "\nHarbour; 150; 100; 120;\n");
    Dialogs->OpenAnswers.append(QString::fromStdString(Folder() + "/remote.txt"));
    Form->findChild<QAction*>(QStringLiteral("OpenMapFile"))->trigger();
    WaitForLoad();
    QTRY_COMPARE_WITH_TIMEOUT(Form->StatusText(2), QStringLiteral("Ready"), 20000);
    QCOMPARE(Form->findChild<QComboBox*>(QStringLiteral("CityCombo"))->count(), 1);

    // An address dropped on the window opens as Open Location does.
    QMimeData dropped;
    dropped.setUrls({QUrl(QString::fromStdString(server.Url("map.dzi")))});
    QVERIFY(DropOnWindow(dropped));
    QCoreApplication::processEvents();
    WaitForLoad();
    QTRY_COMPARE_WITH_TIMEOUT(Form->StatusText(2), QStringLiteral("Ready"), 20000);
    QCOMPARE(Form->ImageFileName(), server.Url("map.dzi"));
    QCOMPARE(Form->findChild<QComboBox*>(QStringLiteral("CityCombo"))->count(), 0);
    QVERIFY(Dialogs->Errors.isEmpty());
  }

  void aDescriptionThatFailsIsAnErrorNamingItsAddress() {
    const tilefixture::TLocalServer server(Folder());
    struct TCase {
      QString Address;
      QString Says;
    };
    const TCase cases[] = {
        {QString::fromStdString(server.Url("none.dzi")), QStringLiteral("Cannot open ") + QString::fromStdString(server.Url("none.dzi"))},
        {QStringLiteral("ftp://127.0.0.1/map.dzi"), QStringLiteral("Cannot open ftp addresses")},
    };
    for (const TCase& c : cases) {
      Dialogs->Errors.clear();
      OpenLocation(c.Address);
      WaitForLoad();
      QTRY_COMPARE_WITH_TIMEOUT(Form->StatusText(2), QStringLiteral("Loading Failed"), 20000);
      QCOMPARE(Dialogs->Errors.size(), 1);
      QVERIFY2(Dialogs->Errors[0].Text.startsWith(c.Says), qPrintable(Dialogs->Errors[0].Text));
    }
  }

  // A slow server's tiles: the number pending shows beside the status line;
  // a flight fetches ahead of its frames, Escape takes that back while the
  // flight flies on to its target, and the next flight fetches ahead again.
  void fetchesAheadShowsWhatIsPendingAndEscapeStopsIt() {
    // The synthetic 2^20 x 2^20 map, 150 ms a tile, 100 kB a second.
    const tilefixture::TTileServer server(Folder(), {}, {},
                                          {"--latency", "150", "--bandwidth", "100000"});
    OpenLocation(QString::fromStdString(server.Url("synthetic/dzi/map.dzi")));
    WaitForLoad();
    auto* pending = Form->findChild<QLabel*>(QStringLiteral("TilesPending"));
    QVERIFY(pending);
    QTRY_VERIFY_WITH_TIMEOUT(pending->isVisible(), 10000);
    QVERIFY2(pending->text().startsWith(QStringLiteral("Tiles pending: ")), qPrintable(pending->text()));
    Form->findChild<QSlider*>(QStringLiteral("speedTrackBar"))->setValue(50);

    size_t aheadBefore = 0, aheadAfter = 0, aheadLater = 0;
    TViewPoint viewAtEscape{}, viewLater{};
    QTimer::singleShot(300, Form.get(), [&] {
      aheadBefore = Form->TilesAhead();
      viewAtEscape = Form->View();
      QTest::keyClick(Form.get(), Qt::Key_Escape);
      aheadAfter = Form->TilesAhead();
    });
    QTimer::singleShot(600, Form.get(), [&] {
      aheadLater = Form->TilesAhead();
      viewLater = Form->View();
    });
    const TViewPoint target{700000, 500000, 300};
    Form->NavigateTo(target);
    QVERIFY(aheadBefore > 0);
    QCOMPARE(aheadAfter, size_t{0});
    QCOMPARE(aheadLater, size_t{0});
    QVERIFY(!(viewLater == viewAtEscape));  // the flight went on
    QCOMPARE(Form->View(), target);

    size_t aheadNext = 0;
    QTimer::singleShot(300, Form.get(), [&] { aheadNext = Form->TilesAhead(); });
    Form->NavigateTo(TViewPoint{100000, 900000, 300});
    QVERIFY(aheadNext > 0);
  }
};

QTEST_MAIN(TTiledMapTest)
#include "tiledmap_test.moc"
