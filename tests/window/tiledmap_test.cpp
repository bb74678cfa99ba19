// Tiled maps in the window: opened by address from Open Location, from a
// map file and by a drop, drawn from tiles as they arrive over HTTP, "Ready" once every
// tile of the view is there, and then the same pixels as the image itself.
// libvips (GLib) before Qt, whose "signals" keyword GLib uses as a name.
#include "unit/tiles/tilefixture.h"
#include "unit/tiles/localserver.h"

#include <QAction>
#include <QComboBox>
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
};

QTEST_MAIN(TTiledMapTest)
#include "tiledmap_test.moc"
