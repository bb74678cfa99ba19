// The main window, run offscreen with scripted dialogs.
#include <QAction>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "main/errorguard.h"
#include "main/mainform.h"
#include "main/paintboxwidget.h"
#include "calc/decode/imagefile.h"
#include "scripteddialogs.h"
#include "testhelpers.h"
#include "windowfixture.h"

Q_DECLARE_METATYPE(TViewPoint)
Q_DECLARE_METATYPE(platform::TPoint)

char* toString(const TViewPoint& v) {
  return QTest::toString(QStringLiteral("(%1, %2, %3)").arg(v.X, 0, 'g', 17).arg(v.Y, 0, 'g', 17).arg(v.Altitude, 0, 'g', 17));
}

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

void WriteJpeg(const QString& path, int width, int height, QColor colour) {
  ::WriteJpeg(path, width, height, 100, colour);
}

// Blue, green, red of a pixel of a paint box's surface.
QColor SurfacePixel(const TPaintBoxWidget* box, int x, int y) {
  const uint8_t* p = box->Box().Surface().ScanLine(y) + 3 * x;
  return QColor(p[2], p[1], p[0]);
}

bool Near(QColor a, QColor b, int tolerance = 4) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

const QColor kMapColour(200, 40, 40);

QString Text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

class TMainFormTest : public QObject, protected TWindowFixture<> {
  Q_OBJECT

 private:
  template <class T>
  T* Child(const char* name) {
    T* child = Form->findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) qWarning("no control %s", name);
    return child;
  }
  QAction* Action(const char* name) { return Child<QAction>(name); }
  QString Path(const char* name) const { return Dir->filePath(QString::fromLatin1(name)); }
  void Open(const QString& path) {
    Dialogs->OpenAnswers.append(path);
    Action("OpenMapFile")->trigger();
    WaitForLoad();
  }
  // The map file of most tests: a 200 x 100 image beside it and three
  // entries out of order, among lines that are no entries.
  QString WriteSampleMap() {
    WriteJpeg(Path("coast.jpg"), 200, 100, kMapColour);
    WriteFile(Path("coast.txt"),
              "coast.jpg\r\nlakeside; 10; 20; 300;\r\nplain words\r\nHarbour; 1200; 800; 400;\r\n"
              "alpha; 1; 2; 3; a note\r\n");
    return Path("coast.txt");
  }

 private slots:
  void initTestCase() {
    // Tests close windows; the test program goes on.
    QApplication::setQuitOnLastWindowClosed(false);
  }

  void init() { Start(); }

  void cleanup() { Stop(); }

  void startState() {
    QCOMPARE(Form->windowTitle(), QStringLiteral("Glisko"));
    QCOMPARE(Form->StatusText(0), QStringLiteral("Position:"));
    QCOMPARE(Form->StatusText(1), QStringLiteral("Altitude:"));
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
    QCOMPARE(Form->View(), (TViewPoint{0, 0, 300}));
    QVERIFY(Form->ImageFileName().empty());
    QVERIFY(Form->Map().IsEmpty());
    const struct {
      const char* name;
      bool enabled;
    } actions[] = {{"OpenMapFile", true}, {"ZoomIn", false},     {"ZoomOut", false},  {"AddCity", false},
                   {"SaveMapFile", false}, {"DeleteCity", false}, {"FileExit", true}, {"ZoomFilter", false}};
    for (const auto& a : actions) QVERIFY2(Action(a.name)->isEnabled() == a.enabled, a.name);
    QVERIFY(Action("ZoomFilter")->isChecked());
    auto* timer = Child<QTimer>("Timer1");
    QVERIFY(!timer->isActive());
    QCOMPARE(timer->interval(), 100);
    const struct {
      const char* name;
      int position;
    } sliders[] = {{"rhoTrackbar", 15}, {"speedTrackBar", 10}};
    for (const auto& s : sliders) {
      auto* slider = Child<QSlider>(s.name);
      QCOMPARE(slider->minimum(), 1);
      QCOMPARE(slider->maximum(), 50);
      QCOMPARE(slider->value(), s.position);
      QCOMPARE(slider->tickInterval(), 5);
    }
    for (const char* name : {"MainForm", "TopBar", "ButtonToolbar", "RhoBarPanel", "Label1", "SpeedBarPanel", "Label2",
                             "StatusBar", "OverviewPanel", "CityCombo", "OverviewPaintBox", "MainSplitter", "MapPanel",
                             "MapPaintBox", "MainMenu", "ActionList", "Datei1", "Map", "Help1", "Fish"})
      QVERIFY2(Form->objectName() == QLatin1String(name) || Form->findChild<QObject*>(QLatin1String(name)), name);
  }

  // Settings refused at start are told together, in one box; none, no box.
  void settingsWarningsInOneBox() {
    Form->ShowSettingsWarnings({});
    QCOMPARE(Dialogs->Errors.size(), 0);
    Form->ShowSettingsWarnings({"Ignoring A_MB=\"x\": not a whole number of mebibytes",
                                "Ignoring B_MB=\"0\": must be at least 1"});
    QCOMPARE(Dialogs->Errors.size(), 1);
    QCOMPARE(Dialogs->Errors[0].Title, QStringLiteral("Glisko"));
    QCOMPARE(Dialogs->Errors[0].Text, QStringLiteral("Ignoring A_MB=\"x\": not a whole number of mebibytes\n"
                                                     "Ignoring B_MB=\"0\": must be at least 1"));
  }

  // The designed captions stand until a slider moves, whatever the locale;
  // then the locale's separator shows.
  void sliderLabels_data() {
    QTest::addColumn<char>("separator");
    QTest::addColumn<QString>("slider");
    QTest::addColumn<QList<int>>("moves");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");
    QTest::newRow("comma, at start") << ',' << "rhoTrackbar" << QList<int>{} << "Label1" << "rho: 1,5";
    QTest::newRow("point, at start") << '.' << "rhoTrackbar" << QList<int>{} << "Label1" << "rho: 1,5";
    QTest::newRow("point, speed at start") << '.' << "speedTrackBar" << QList<int>{} << "Label2" << "speed: 1,0";
    QTest::newRow("comma, rho 1") << ',' << "rhoTrackbar" << QList<int>{1} << "Label1" << "rho: 0,1";
    QTest::newRow("comma, speed 50") << ',' << "speedTrackBar" << QList<int>{50} << "Label2" << "speed: 5,0";
    QTest::newRow("point, rho 16 and back") << '.' << "rhoTrackbar" << QList<int>{16, 15} << "Label1" << "rho: 1.5";
    QTest::newRow("point, speed 33") << '.' << "speedTrackBar" << QList<int>{33} << "Label2" << "speed: 3.3";
  }

  void sliderLabels() {
    QFETCH(char, separator);
    QFETCH(QString, slider);
    QFETCH(QList<int>, moves);
    QFETCH(QString, label);
    QFETCH(QString, expected);
    TMainForm form(*Dialogs, separator);
    for (int position : moves) form.findChild<QSlider*>(slider)->setValue(position);
    QCOMPARE(form.findChild<QLabel*>(label)->text(), expected);
  }

  void statusLine_data() {
    QTest::addColumn<char>("separator");
    QTest::addColumn<TViewPoint>("view");
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("altitude");
    QTest::newRow("comma") << ',' << TViewPoint{1234.5, 987, 300} << "Position: 1234,50 : 987,00"
                           << "Altitude: 300,00";
    QTest::newRow("point") << '.' << TViewPoint{1234.5, 987, 300} << "Position: 1234.50 : 987.00"
                           << "Altitude: 300.00";
    QTest::newRow("negative and large") << ',' << TViewPoint{-12.5, -0.004, 12345678}
                                        << "Position: -12,50 : 0,00" << "Altitude: 1,234568E7";
  }

  void statusLine() {
    QFETCH(char, separator);
    QFETCH(TViewPoint, view);
    QFETCH(QString, position);
    QFETCH(QString, altitude);
    TMainForm form(*Dialogs, separator);
    form.SetView(view);
    form.ShowStatus("Zooming");
    QCOMPARE(form.StatusText(0), position);
    QCOMPARE(form.StatusText(1), altitude);
    QCOMPARE(form.StatusText(2), QStringLiteral("Zooming"));
  }

  // The first two panels show their longest numbers whole, in the font in
  // use, and are never narrower than designed.
  void statusPanelsHoldTheirLongestTexts_data() {
    QTest::addColumn<char>("separator");
    QTest::addColumn<TViewPoint>("view");
    QTest::newRow("seven digits") << ',' << TViewPoint{-8888888.88, -8888888.88, 8888888.88};
    QTest::newRow("scientific") << '.' << TViewPoint{-1.797693e308, -8.888888e307, 1.797693e308};
    QTest::newRow("infinite") << ',' << TViewPoint{-INFINITY, NAN, INFINITY};
  }
  void statusPanelsHoldTheirLongestTexts() {
    QFETCH(char, separator);
    QFETCH(TViewPoint, view);
    TMainForm form(*Dialogs, separator);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.SetView(view);
    form.ShowStatus("Zooming");
    const int designed[2] = {150, 100};
    for (int i = 0; i < 2; ++i) {
      auto* panel = form.findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i));
      QVERIFY(panel->width() >= designed[i]);
      QVERIFY2(panel->sizeHint().width() <= panel->width(), qPrintable(panel->text()));
    }
  }

  // The city list drops down at most 30 entries and scrolls the rest.
  void cityListDropsDownThirtyEntries() {
    for (int i = 0; i < 45; ++i) Form->AddCityEntry(QStringLiteral("City %1; 1; 2; 3;").arg(i, 2, 10, QLatin1Char('0')).toStdString());
    auto* combo = Child<QComboBox>("CityCombo");
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    QTRY_VERIFY(view->isVisible());
    int shown = 0;
    for (int row = 0; row < combo->count(); ++row)
      if (view->visualRect(view->model()->index(row, 0)).intersects(view->viewport()->rect())) ++shown;
    combo->hidePopup();
    QVERIFY2(shown <= 30, qPrintable(QString::number(shown)));
    QVERIFY(shown >= 10);
  }

  // Callers rely on ShowStatus running what is queued, in the middle of
  // their own work.
  void showStatusPumpsEvents() {
    bool ran = false;
    QMetaObject::invokeMethod(Form.get(), [&ran] { ran = true; }, Qt::QueuedConnection);
    Form->ShowStatus("Ready");
    QVERIFY(ran);
  }

  // The image branch: JPEG names in any case, and the other formats' names.
  void openJpeg_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("jpg") << "inland.jpg";
    QTest::newRow("jpeg") << "inland.jpeg";
    QTest::newRow("jpeg, dots in the folder") << "x.txt/inland.jpeg";
    QTest::newRow("upper-case JPG, as cameras write") << "CITY.JPG";
    QTest::newRow("mixed-case Jpeg") << "inland.Jpeg";
    QTest::newRow("png") << "inland.png";
    QTest::newRow("upper-case TIFF") << "INLAND.TIFF";
  }

  void openJpeg() {
    QFETCH(QString, name);
    // A map file first, so the JPEG has a city list to empty.
    Open(WriteSampleMap());
    QCOMPARE(Form->CityCount(), 3);
    const QString jpeg = Path("sub") + QLatin1Char('/') + name;
    const QString sub = QFileInfo(jpeg).absolutePath();
    QVERIFY(QDir().mkpath(sub));
    if (jpeg.endsWith(QLatin1String(".png")) || jpeg.endsWith(QLatin1String(".TIFF"))) {
      // A PNG, written and read by libvips, which finds the format by the
      // content (the formats themselves are the unit tests' business).
      platform::TBitmap picture(200, 100);
      for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
          uint8_t* p = picture.ScanLine(y) + 3 * x;
          p[0] = static_cast<uint8_t>(kMapColour.blue());
          p[1] = static_cast<uint8_t>(kMapColour.green());
          p[2] = static_cast<uint8_t>(kMapColour.red());
        }
      }
      const std::string png = Path("picture.png").toStdString();
      platform::WriteBitmapFile(png, picture);
      QFile::remove(jpeg);
      QVERIFY(QFile::copy(QString::fromStdString(png), jpeg));
    } else {
      WriteJpeg(jpeg, 200, 100, kMapColour);
    }
    Open(jpeg);
    QVERIFY(Dialogs->Errors.isEmpty());
    QCOMPARE(QString::fromStdString(Form->ImageFileName()), jpeg);
    QCOMPARE(QDir::currentPath(), sub);
    QCOMPARE(Form->Map().ImageWidth(), 200);
    QCOMPARE(Form->Map().ImageHeight(), 100);
    QCOMPARE(Form->CityCount(), 0);
    QCOMPARE(Child<QComboBox>("CityCombo")->currentIndex(), -1);
    QCOMPARE(Form->View(), (TViewPoint{0, 0, 300}));
    QCOMPARE(Form->StatusText(0), QStringLiteral("Position: 0,00 : 0,00"));
    QCOMPARE(Form->StatusText(1), QStringLiteral("Altitude: 300,00"));
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
    for (const char* name : {"OpenMapFile", "ZoomIn", "ZoomOut", "AddCity", "SaveMapFile", "DeleteCity", "ZoomFilter"})
      QVERIFY2(Action(name)->isEnabled(), name);
    // The image's top-left corner at the centre of the map box, black
    // beyond it.
    auto* box = Child<TPaintBoxWidget>("MapPaintBox");
    const int cx = box->width() / 2, cy = box->height() / 2;
    QVERIFY(Near(SurfacePixel(box, cx + 5, cy + 5), kMapColour));
    QCOMPARE(SurfacePixel(box, cx - 5, cy - 5), QColor(0, 0, 0));
  }

  void openMapFile() {
    QDir::setCurrent(QDir::tempPath());
    Open(WriteSampleMap());
    QVERIFY(Dialogs->Errors.isEmpty());
    // The first line exactly as written; found beside the map file because
    // the open made its folder current.
    QCOMPARE(Form->ImageFileName(), std::string("coast.jpg"));
    QCOMPARE(QDir::currentPath(), Dir->path());
    QCOMPARE(Form->Map().ImageWidth(), 200);
    QCOMPARE(Form->CityCount(), 3);
    QCOMPARE(Form->CityEntry(0), std::string("alpha; 1; 2; 3; a note"));
    QCOMPARE(Form->CityEntry(1), std::string("Harbour; 1200; 800; 400;"));
    QCOMPARE(Form->CityEntry(2), std::string("lakeside; 10; 20; 300;"));
    QCOMPARE(Child<QComboBox>("CityCombo")->currentIndex(), 0);
    QCOMPARE(Form->View(), (TViewPoint{0, 0, 300}));
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
    QVERIFY(Action("SaveMapFile")->isEnabled());
  }

  // A map file opened while another folder is current: the window and
  // glisko-render take the image beside the map file, not the one of the same
  // name in the current folder, and so show the same pixels.
  void mapFileFromAnotherFolderOpensTheSameImageAsTheRenderer() {
    QVERIFY(QDir().mkpath(Path("maps")));
    WriteJpeg(Path("maps/coast.jpg"), 40, 30, 90, [](int x, int y) { return qRgb(6 * x, 8 * y, 100); });
    WriteFile(Path("maps/coast.txt"), "coast.jpg\r\nHarbour; 10; 20; 30;\r\n");
    WriteJpeg(Path("coast.jpg"), 20, 10, kMapColour);  // the decoy in the current folder
    QDir::setCurrent(Dir->path());
    QProcess render;
    render.setWorkingDirectory(Dir->path());
    render.start(QString::fromUtf8(GLISKO_RENDER),
                 {QStringLiteral("level"), Path("maps/coast.txt"), QStringLiteral("0"), QStringLiteral("-o"), Path("level.bmp")});
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 0);
    Open(Path("maps/coast.txt"));
    QVERIFY(Dialogs->Errors.isEmpty());
    QCOMPARE(Form->Map().ImageWidth(), 40);
    QVERIFY(testhelpers::SamePixels(Form->Map().Level(0), platform::ReadBitmapFile(Path("level.bmp").toStdString())));
  }

  // Entries keep their bytes, whatever their encoding.
  void cityEntriesKeepTheirBytes() {
    WriteJpeg(Path("coast.jpg"), 20, 10, kMapColour);
    const QByteArray latin1Entry("Z\xfcrich; 5; 6; 7;");
    WriteFile(Path("coast.txt"), "coast.jpg\n" + latin1Entry + "\nBern; 1; 1; 1;\n");
    Open(Path("coast.txt"));
    QCOMPARE(Form->CityCount(), 2);
    QCOMPARE(Form->CityEntry(1), latin1Entry.toStdString());
  }

  // Names that are not UTF-8 keep the system's bytes: a map file in a
  // Latin-1 folder chosen in the open dialog (which shows each such byte as
  // U+FFFD), its first line naming a Latin-1 image, the save into that
  // folder, and the image named as the command line names it.
  void latin1NamesKeepTheirBytes() {
    const std::string folder = QFile::encodeName(Dir->path()).toStdString() + "/d\xe9j\xe0";
    QCOMPARE(::mkdir(folder.c_str(), 0755), 0);
    WriteJpeg(Path("plain.jpg"), 30, 20, kMapColour);
    const std::string image = folder + "/lat\xe9in.jpg";
    QCOMPARE(std::rename(QFile::encodeName(Path("plain.jpg")).constData(), image.c_str()), 0);
    testhelpers::WriteBytes(folder + "/m\xe4p.txt", "lat\xe9in.jpg\r\nHarbour; 10; 20; 30;\r\n");

    Open(QFile::decodeName(QByteArray::fromStdString(folder + "/m\xe4p.txt")));
    QVERIFY2(Dialogs->Errors.isEmpty(), qPrintable(Dialogs->Errors.value(0).Text));
    QCOMPARE(Form->ImageFileName(), std::string("lat\xe9in.jpg"));
    QCOMPARE(Form->Map().ImageWidth(), 30);
    QCOMPARE(std::filesystem::current_path().string(), folder);

    Dialogs->SaveAnswers.append(QFile::decodeName(QByteArray::fromStdString(folder + "/saved.txt")));
    Action("SaveMapFile")->trigger();
    QVERIFY(Dialogs->Errors.isEmpty());
    QCOMPARE(testhelpers::ReadBytes(folder + "/saved.txt"), std::string("lat\xe9in.jpg\r\nHarbour; 10; 20; 30;\r\n"));

    Form->AcceptOpenFile(image);
    WaitForLoad();
    QVERIFY(Dialogs->Errors.isEmpty());
    QCOMPARE(Form->ImageFileName(), image);
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
  }

  void missingImage_data() {
    QTest::addColumn<QByteArray>("firstLine");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << QByteArray("missing.jpg") << "File missing.jpg not found!";
    QTest::newRow("empty line") << QByteArray("") << "File  not found!";
    QTest::newRow("a folder") << QByteArray("sub") << "File sub not found!";
    // Bytes that are no text are shown escaped, and a huge line is cut in
    // its middle instead of taking Qt minutes to lay out.
    QTest::newRow("binary") << QByteArray("lat\xe9in\x01\x9f.jpg") << "File lat\\xe9in\\x01\\x9f.jpg not found!";
    QTest::newRow("a NUL") << QByteArray("coast.jpg\0.jpg", 14) << "File coast.jpg\\x00.jpg not found!";
    QTest::newRow("10 MB") << (QByteArray(100, 'a') + QByteArray(10'000'000, 'b') + QByteArray(99, 'c'))
                           << QStringLiteral("File ") + QString(100, QLatin1Char('a')) + QChar(0x2026) +
                                  QString(99, QLatin1Char('c')) + QStringLiteral(" not found!");
  }

  // The image, the city list and the image path all stay, so a save writes
  // the map still on screen.
  void missingImage() {
    QFETCH(QByteArray, firstLine);
    QFETCH(QString, message);
    Open(WriteSampleMap());
    QVERIFY(QDir().mkpath(Path("sub")));
    WriteFile(Path("bad.txt"), firstLine + "\r\nOther; 1; 2; 3;\r\n");
    Open(Path("bad.txt"));
    QCOMPARE(Dialogs->Errors.size(), 1);
    QCOMPARE(Dialogs->Errors[0].Title, QStringLiteral("Error"));
    QCOMPARE(Dialogs->Errors[0].Text, message);
    QCOMPARE(Form->StatusText(2), QStringLiteral("Loading Failed"));
    QCOMPARE(Form->ImageFileName(), std::string("coast.jpg"));
    QCOMPARE(Form->Map().ImageWidth(), 200);
    QCOMPARE(Form->CityCount(), 3);
  }

  // Errors of reading and decoding reach the general error box, and the
  // status line says the load failed; the map on screen stays, its image
  // path with it, so a save writes what the person sees.
  void failedOpens_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative");  // which file and why; empty: none
    QTest::newRow("empty map file") << "empty.txt" << QByteArray("") << "List index out of bounds (0)" << "";
    QTest::newRow("map file missing") << "nothere.txt" << QByteArray() << "Cannot open file %1/nothere.txt."
                                      << "%1/nothere.txt\nNo such file or directory";
    QTest::newRow("corrupt jpeg") << "broken.jpg" << QByteArray("this is not a JPEG") << "JPEG error #53."
                                  << "%1/broken.jpg\nNot a JPEG file: starts with 0x74 0x68";
    QTest::newRow("empty jpeg") << "empty.jpg" << QByteArray("") << "JPEG error #42."
                                << "%1/empty.jpg\nEmpty input file";
    QTest::newRow("map naming a corrupt jpeg") << "names-broken.txt" << QByteArray("broken2.jpg\r\nCity; 1; 2; 3;\r\n")
                                               << "JPEG error #53." << "broken2.jpg\nNot a JPEG file: starts with 0x6e 0x65";
    // Nothing but regular files is opened, and nothing blocks on the way.
    QTest::newRow("folder named .jpg") << "folder.jpg" << QByteArray("<folder>") << "Cannot open file %1/folder.jpg."
                                       << "%1/folder.jpg\nnot a regular file (a folder)";
    QTest::newRow("named pipe as map file") << "pipe.txt" << QByteArray("<fifo>") << "Cannot open file %1/pipe.txt."
                                            << "%1/pipe.txt\nnot a regular file (a named pipe)";
    QTest::newRow("map naming a named pipe") << "names-pipe.txt" << QByteArray("pipe2.jpg\r\n")
                                             << "Cannot open file pipe2.jpg." << "pipe2.jpg\nnot a regular file (a named pipe)";
  }

  void failedOpens() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    WriteJpeg(Path("before.jpg"), 30, 20, kMapColour);
    Dialogs->OpenAnswers.append(Path("before.jpg"));
    Action("OpenMapFile")->trigger();
    WaitForLoad();
    QCOMPARE(Form->ImageFileName(), Path("before.jpg").toStdString());
    WriteFile(Path("broken2.jpg"), "neither is this");
    QCOMPARE(::mkfifo(QFile::encodeName(Path("pipe2.jpg")).constData(), 0600), 0);
    const QString target = Path(file.toLatin1().constData());
    if (content == "<folder>")
      QVERIFY(QDir().mkpath(target));
    else if (content == "<fifo>")
      QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    else if (!content.isNull())
      WriteFile(target, content);

    Open(Path(file.toLatin1().constData()));
    QCOMPARE(Dialogs->Errors.size(), 1);
    QCOMPARE(Dialogs->Errors[0].Title, QStringLiteral("Glisko"));
    QCOMPARE(Dialogs->Errors[0].Text, QString(message).replace(QStringLiteral("%1"), Dir->path()));
    QCOMPARE(Dialogs->Errors[0].Informative, informative.replace(QStringLiteral("%1"), Dir->path()));
    QCOMPARE(Form->StatusText(2), QStringLiteral("Loading Failed"));
    QCOMPARE(Form->ImageFileName(), Path("before.jpg").toStdString());
    QCOMPARE(Form->Map().ImageWidth(), 30);
    QCOMPARE(Form->CityCount(), 0);
  }

  // A name of no format Glisko opens is refused aloud, whatever the file
  // holds; nothing else changes.
  void unsupportedExtensions_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("other extension") << "notes.bmp" << "Cannot open files of type .bmp";
    QTest::newRow("no extension") << "plain" << "Cannot open files of type (none)";
    QTest::newRow("dot in the folder only") << "folder.jpg/plain" << "Cannot open files of type (none)";
    QTest::newRow("map file kept aside") << "map.txt.bak" << "Cannot open files of type .bak";
  }

  void unsupportedExtensions() {
    QFETCH(QString, file);
    QFETCH(QString, message);
    const QString path = Dir->filePath(file);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    WriteJpeg(path, 20, 10, kMapColour);
    Open(path);
    QCOMPARE(Dialogs->Errors.size(), 1);
    QCOMPARE(Dialogs->Errors[0].Title, QStringLiteral("Error"));
    QCOMPARE(Dialogs->Errors[0].Text, message);
    QCOMPARE(Form->StatusText(2), QStringLiteral("Loading Failed"));
    QVERIFY(Form->ImageFileName().empty());
    QVERIFY(Form->Map().IsEmpty());
    QVERIFY(!Action("SaveMapFile")->isEnabled());
  }

  void upperCaseMapFileOpens() {
    WriteJpeg(Path("coast.jpg"), 20, 10, kMapColour);
    WriteFile(Path("MAP.TXT"), "coast.jpg\r\nHarbour; 1; 2; 3;\r\n");
    Open(Path("MAP.TXT"));
    QVERIFY(Dialogs->Errors.isEmpty());
    QCOMPARE(Form->Map().ImageWidth(), 20);
    QCOMPARE(Form->CityCount(), 1);
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
  }

  // Files dropped on the window: the first opens as File > Open would, a map
  // file with its cities; an address of a scheme Glisko does not open is
  // refused with a message naming the scheme (http addresses open as tiled
  // maps: see the tiled map tests).
  void drop_data() {
    QTest::addColumn<QStringList>("urls");  // "%1/": the scratch folder
    QTest::addColumn<QString>("opened");     // the image path after the drop; empty: none
    QTest::addColumn<int>("cities");
    QTest::addColumn<QString>("error");
    QTest::newRow("picture") << QStringList{"file://%1/coast.jpg"} << "%1/coast.jpg" << 0 << "";
    QTest::newRow("map file") << QStringList{"file://%1/coast.txt"} << "coast.jpg" << 3 << "";
    QTest::newRow("several: the first") << QStringList{"file://%1/other.jpg", "file://%1/coast.txt"}
                                        << "%1/other.jpg" << 0 << "";
    QTest::newRow("other address") << QStringList{"ftp://maps.example/coast.jpg"} << "" << 0
                                   << "Cannot open ftp addresses: Glisko opens http, https and files on disc.";
  }
  void drop() {
    QFETCH(QStringList, urls);
    QFETCH(QString, opened);
    QFETCH(int, cities);
    QFETCH(QString, error);
    WriteSampleMap();
    WriteJpeg(Path("other.jpg"), 30, 20, kMapColour);
    const QString folder = QDir(Dir->path()).canonicalPath();
    QList<QUrl> list;
    for (const QString& url : urls) list.append(QUrl(QString(url).replace(QStringLiteral("%1"), folder)));
    QMimeData data;
    data.setUrls(list);
    QVERIFY(DropOnWindow(data));
    // Opened once the drop has returned.
    QVERIFY(Form->ImageFileName().empty());
    QCoreApplication::processEvents();
    WaitForLoad();
    QCOMPARE(Text(Form->ImageFileName()), QString(opened).replace(QStringLiteral("%1"), folder));
    QCOMPARE(Form->CityCount(), cities);
    QCOMPARE(Dialogs->Errors.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty()) {
      QCOMPARE(Dialogs->Errors[0].Text, error);
      QCOMPARE(Form->StatusText(2), QStringLiteral("Loading Failed"));
    }
    QCOMPARE(Dialogs->OpenCalls, 0);
  }

  // A drop asks about unsaved cities as File > Open does; Cancel keeps the
  // map. What is not a list of files is not taken.
  void dropAsksAboutUnsavedCitiesAndTakesOnlyFiles() {
    Open(WriteSampleMap());
    WriteJpeg(Path("other.jpg"), 30, 20, kMapColour);
    Dialogs->InputAnswers = {QStringLiteral("Added")};
    Action("AddCity")->trigger();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Path("other.jpg"))});
    QVERIFY(DropOnWindow(data));
    QCoreApplication::processEvents();
    QCOMPARE(Dialogs->SaveQuestions.size(), 1);
    QCOMPARE(Text(Form->ImageFileName()), QStringLiteral("coast.jpg"));
    QVERIFY(!Form->Loading());

    QMimeData text;
    text.setText(QStringLiteral("coast.jpg"));
    QVERIFY(!DropOnWindow(text));
  }

  void cancelledOpenDoesNothing() {
    Action("OpenMapFile")->trigger();
    QCOMPARE(Dialogs->OpenCalls, 1);
    // The design's two filters first, the first one chosen at start.
    QCOMPARE(Dialogs->LastOpenState.Filters,
             (QStringList{QStringLiteral("Text Files (*.txt)"), QStringLiteral("Jpeg Files (*.jpg; *.jpeg)"),
                          QStringLiteral("Images (*.jpg *.jpeg *.jpe *.png *.tif *.tiff *.webp *.jp2 *.jpg2 *.j2k *.j2c "
                                         "*.jpc *.gif)"),
                          QStringLiteral("Tiled Maps (*.dzi info.json)"),
                          QStringLiteral("All Maps (*.txt *.jpg *.jpeg *.jpe *.png *.tif *.tiff *.webp *.jp2 *.jpg2 "
                                         "*.j2k *.j2c *.jpc *.gif *.dzi info.json)"),
                          QStringLiteral("All Files (*.*)")}));
    QVERIFY(Dialogs->LastOpenState.SelectedFilter.isEmpty());
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
    QVERIFY(Dialogs->Errors.isEmpty());
  }

  // A left press on the map box moves the view to the point under it, at
  // the same altitude, also before any map is open.
  void leftPressMovesTheView() {
    Form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form.get()));
    Child<QWidget>("CityCombo")->setFocus();
    auto* box = Child<TPaintBoxWidget>("MapPaintBox");
    const platform::TPoint target = ::ScreenToMap(Form->View(), box->width(), box->height(), {40, 30});
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(40, 30));
    QCOMPARE(Form->View(), (TViewPoint{double(target.X), double(target.Y), 300}));
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
    QCOMPARE(Form->StatusText(0),
             QStringLiteral("Position: %1,00 : %2,00").arg(target.X).arg(target.Y));
    // The click takes the focus to the map panel.
    QTRY_VERIFY(Child<QWidget>("MapPanel")->hasFocus());
    // Other buttons do not fly.
    QTest::mousePress(box, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseRelease(box, Qt::RightButton, {}, QPoint(5, 5));
    QCOMPARE(Form->View(), (TViewPoint{double(target.X), double(target.Y), 300}));
  }

  // The overview takes the image's proportions at the panel's width and
  // follows the panel; a press on it targets the map point under it.
  void overview() {
    auto* box = Child<TPaintBoxWidget>("OverviewPaintBox");
    QCOMPARE(box->height(), 153);  // no image: the designed height
    Open(WriteSampleMap());
    QCOMPARE(box->width(), 161);
    QCOMPARE(box->height(), 100 * 161 / 200);
    QVERIFY(Near(SurfacePixel(box, 10, 10), kMapColour));
    QVERIFY(Near(SurfacePixel(box, box->width() - 1, box->height() - 1), kMapColour));
    QCOMPARE(Form->ViewFrame(), (platform::TRect{-1, -1, -1, -1}));

    auto* splitter = Child<QSplitter>("MainSplitter");
    const int total = splitter->sizes()[0] + splitter->sizes()[1];
    splitter->setSizes({total - 289, 289});
    QTRY_COMPARE(box->width(), 289 - 28);
    QCOMPARE(box->height(), 100 * (289 - 28) / 200);
    QVERIFY(Near(SurfacePixel(box, box->width() - 1, box->height() - 1), kMapColour));

    QTest::mouseClick(box, Qt::MiddleButton, {}, QPoint(100, 20));
    QCOMPARE(Form->View(), (TViewPoint{200.0 * 100 / box->width(), 100.0 * 20 / box->height(), 300}));
  }

  // However thin the image, the overview box stays inside its panel: the
  // image is fitted in both directions, and a press still lands on the map
  // point drawn under it.
  void overviewStaysInsideItsPanel_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("1 x 65500") << 1 << 65500;
    QTest::newRow("4 x 60000") << 4 << 60000;
    QTest::newRow("65500 x 1") << 65500 << 1;
  }
  void overviewStaysInsideItsPanel() {
    QFETCH(int, width);
    QFETCH(int, height);
    WriteJpeg(Path("thin.jpg"), width, height, kMapColour);
    Open(Path("thin.jpg"));
    QCOMPARE(Form->Map().ImageHeight(), height);
    auto* panel = Child<QWidget>("OverviewPanel");
    auto* box = Child<TPaintBoxWidget>("OverviewPaintBox");
    const int room = panel->height() - 48 - 16;
    QVERIFY2(box->height() <= room, qPrintable(QString::number(box->height())));
    QVERIFY(box->width() <= 161);
    if (height > width) {
      QCOMPARE(box->height(), room);
      QCOMPARE(box->width(), std::max(1, width * room / height));
      QVERIFY(Near(SurfacePixel(box, 0, box->height() - 1), kMapColour));
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(0, room / 2));
      QCOMPARE(Form->View().Y, static_cast<double>(int64_t{height} * (room / 2)) / room);
    }
  }

  void overviewPressWithoutImage() {
    Form->SetView({55.5, 66.5, 123});
    QTest::mouseClick(Child<TPaintBoxWidget>("OverviewPaintBox"), Qt::LeftButton, {}, QPoint(30, 40));
    QCOMPARE(Form->View(), (TViewPoint{0, 0, 123}));
  }

  void menuItems_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("Open1") << "Open1" << "Datei1" << "&Open...\tCtrl+O" << true << true;
    QTest::newRow("OpenLocation1") << "OpenLocation1" << "Datei1" << "Open &Location...\tCtrl+L" << false << true;
    QTest::newRow("SaveAs1") << "SaveAs1" << "Datei1" << "Save &As...\tCtrl+S" << true << false;
    QTest::newRow("Close1") << "Close1" << "Datei1" << "E&xit" << false << true;
    QTest::newRow("ZoomIn2") << "ZoomIn2" << "Map" << "Zoom In" << true << false;
    QTest::newRow("ZoomOut2") << "ZoomOut2" << "Map" << "Zoom Out" << true << false;
    QTest::newRow("AddCity1") << "AddCity1" << "Map" << "Add City" << true << false;
    QTest::newRow("DeleteCity1") << "DeleteCity1" << "Map" << "Delete City" << true << false;
    QTest::newRow("Filtermapduringzoom1") << "Filtermapduringzoom1" << "Map" << "Filter map during zoom" << false
                                          << false;
    QTest::newRow("Contents1") << "Contents1" << "Help1" << "Contents" << false << true;
    QTest::newRow("About1") << "About1" << "Help1" << "About.." << false << true;
  }

  void menuItems() {
    QFETCH(QString, item);
    QFETCH(QString, menu);
    QFETCH(QString, caption);
    QFETCH(bool, image);
    QFETCH(bool, enabled);
    auto* m = Form->findChild<QMenu*>(menu);
    QVERIFY(m);
    QAction* a = nullptr;
    for (QAction* candidate : m->actions())
      if (candidate->objectName() == item) a = candidate;
    QVERIFY(a);
    QCOMPARE(a->text(), caption);
    QCOMPARE(!a->icon().isNull(), image);
    QCOMPARE(a->isEnabled(), enabled);
  }

  // Items follow their actions at once, and choosing one runs its action.
  void menuFollowsActions() {
    QAction* saveItem = Child<QAction>("SaveAs1");
    QAction* filterItem = Child<QAction>("Filtermapduringzoom1");
    QVERIFY(filterItem->isChecked());
    saveItem->trigger();
    QCOMPARE(Dialogs->SaveCalls, 0);
    Open(WriteSampleMap());
    QVERIFY(saveItem->isEnabled());
    saveItem->trigger();
    QCOMPARE(Dialogs->SaveCalls, 1);
    filterItem->trigger();
    QVERIFY(!Action("ZoomFilter")->isChecked());
    QVERIFY(!filterItem->isChecked());
  }

  void zoomFilterFlips() {
    QAction* filter = Action("ZoomFilter");
    filter->trigger();  // disabled: runs nothing
    QVERIFY(filter->isChecked());
    Open(WriteSampleMap());
    filter->trigger();
    QVERIFY(!filter->isChecked());
    filter->trigger();
    QVERIFY(filter->isChecked());
  }

  void shortcuts() {
    Form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form.get()));
    QTest::keyClick(Form.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(Dialogs->SaveCalls, 0);
    QTest::keyClick(Form.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(Dialogs->OpenCalls, 1);
    QTest::keyClick(Form.get(), Qt::Key_F1);
    QCOMPARE(Dialogs->Errors.size() + Dialogs->Documents.size(), 1);
  }

  void toolBar() {
    const char* names[] = {"ToolButton2", "ToolButton3", "ToolButton4", "ToolButton5",
                           "ToolButton6", "ToolButton7", "ToolButton8", "ToolButton9"};
    const char* hints[] = {"Opens an existing map file", "Saves the active map file", nullptr, "Zoom into the map",
                           "Zoom out of the map", nullptr, "Add a new City", "Delete the current city"};
    int lastX = -1;
    for (int i = 0; i < 8; ++i) {
      auto* w = Child<QWidget>(names[i]);
      QVERIFY2(w, names[i]);
      QVERIFY2(w->x() > lastX, names[i]);
      lastX = w->x();
      if (hints[i] == nullptr) {
        QCOMPARE(w->width(), 8);
      } else {
        auto* button = qobject_cast<QToolButton*>(w);
        QVERIFY(button);
        QCOMPARE(button->size(), QSize(32, 32));
        QCOMPARE(button->toolTip(), QString::fromLatin1(hints[i]));
        QVERIFY(!button->icon().isNull());
      }
    }
    QVERIFY(Child<QWidget>("ToolButton2")->isEnabled());
    QVERIFY(!Child<QWidget>("ToolButton5")->isEnabled());
    Open(WriteSampleMap());
    QVERIFY(Child<QWidget>("ToolButton5")->isEnabled());
  }

  // A double click on a band gives it the row; the others keep their
  // minimum width.
  void bandsMaximise() {
    auto* rho = Child<QWidget>("RhoBarPanel");
    auto* speed = Child<QWidget>("SpeedBarPanel");
    QVERIFY(rho->width() > 150);
    const int designedRho = rho->width();
    QTest::mouseDClick(Child<QWidget>("SpeedBarBand"), Qt::LeftButton, {}, QPoint(3, 15));
    QTRY_COMPARE(rho->width(), 150);
    QVERIFY(speed->width() > designedRho);
    QTest::mouseDClick(Child<QWidget>("RhoBarBand"), Qt::LeftButton, {}, QPoint(3, 15));
    QTRY_COMPARE(speed->width(), 150);
    QVERIFY(rho->width() > designedRho);
  }

  // The wheel over the window outside the map box runs the zoom actions,
  // which do nothing while disabled.
  void wheelRunsZoomActions() {
    QSignalSpy zoomIn(Action("ZoomIn"), &QAction::triggered);
    QSignalSpy zoomOut(Action("ZoomOut"), &QAction::triggered);
    auto wheel = [this](int delta) {
      const QPoint at = Child<QWidget>("OverviewPanel")->mapTo(Form.get(), QPoint(10, 10));
      QWheelEvent event(at, Form->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(Form->windowHandle(), &event);
    };
    wheel(120);
    QCOMPARE(zoomIn.size(), 0);
    Open(WriteSampleMap());
    wheel(120);
    QCOMPARE(zoomIn.size(), 1);
    QCOMPARE(zoomOut.size(), 0);
    wheel(-120);
    QCOMPARE(zoomOut.size(), 1);
    QCOMPARE(Form->View(), (TViewPoint{0, 0, 300}));
  }

  // F1: the compiled help when the desktop has a program for it, else its
  // pages in the browser; when nothing opens them, an error box that says
  // where the pages are; the designed one when no help is there at all.
  // Files beside the test program stand for those beside the real one.
  void help_data() {
    QTest::addColumn<bool>("chm");
    QTest::addColumn<bool>("pages");
    QTest::addColumn<QString>("reader");  // desktop entry for compiled help; empty: none
    QTest::addColumn<bool>("opens");      // the desktop starts a program for a document
    QTest::addColumn<QStringList>("documents");
    QTest::addColumn<QString>("error");   // "%1": the folder of the test program
    const QString chm = QStringLiteral("glisko.chm"), index = QStringLiteral("help/index.html");
    const QString none =
        QStringLiteral("No program could open the help. Its pages are in %1/help/index.html: open that file in a web browser.");
    QTest::newRow("reader") << true << true << "xchm.desktop" << true << QStringList{chm} << "";
    QTest::newRow("no reader") << true << true << "" << true << QStringList{index} << "";
    QTest::newRow("nothing starts") << true << true << "xchm.desktop" << false << QStringList{chm, index} << none;
    QTest::newRow("no browser") << true << true << "" << false << QStringList{index} << none;
    QTest::newRow("pages alone") << false << true << "xchm.desktop" << true << QStringList{index} << "";
    QTest::newRow("pages alone, no browser") << false << true << "" << false << QStringList{index} << none;
    QTest::newRow("no reader, no pages") << true << false << "" << true << QStringList{}
                                         << "No program could open the help file %1/glisko.chm.";
    QTest::newRow("missing") << false << false << "xchm.desktop" << true << QStringList{}
                             << "Help file \"glisko.chm\" not found!";
  }
  void help() {
    QFETCH(bool, chm);
    QFETCH(bool, pages);
    QFETCH(QString, reader);
    QFETCH(bool, opens);
    QFETCH(QStringList, documents);
    QFETCH(QString, error);
    const QDir folder(QCoreApplication::applicationDirPath());
    const QString chmPath = folder.filePath(QStringLiteral("glisko.chm"));
    const QString indexPath = folder.filePath(QStringLiteral("help/index.html"));
    QVERIFY(!QFile::exists(chmPath) && !QFile::exists(indexPath));
    if (chm) WriteFile(chmPath, "help");
    if (pages) {
      QVERIFY(folder.mkpath(QStringLiteral("help")));
      WriteFile(indexPath, "<html></html>");
    }
    Dialogs->DefaultApplications[QStringLiteral("application/vnd.ms-htmlhelp")] = reader;
    Dialogs->DocumentsOpen = opens;
    Action("Contents1")->trigger();
    QFile::remove(chmPath);
    QFile::remove(indexPath);
    folder.rmdir(QStringLiteral("help"));
    QStringList expected;
    for (const QString& d : documents) expected.append(folder.filePath(d));
    QCOMPARE(Dialogs->Documents, expected);
    QCOMPARE(Dialogs->Errors.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty()) {
      QCOMPARE(Dialogs->Errors[0].Title, QStringLiteral("Error"));
      QCOMPARE(Dialogs->Errors[0].Text, error.replace(QStringLiteral("%1"), folder.absolutePath()));
    }
    // Nothing asks the desktop for a reader of compiled help that is not there.
    QCOMPARE(Dialogs->Queries.size(), chm ? 1 : 0);
    QVERIFY(Form->isVisible());
  }

  void aboutBox() {
    int checked = 0;
    Dialogs->OnModal = [&checked](QDialog& box) {
      QCOMPARE(box.windowTitle(), QStringLiteral("About Glisko"));
      QCOMPARE(box.minimumSize(), QSize(322, 233));
      QCOMPARE(box.maximumSize(), QSize(322, 233));
      auto label = [&box](const char* name) { return box.findChild<QLabel*>(QString::fromLatin1(name)); };
      QCOMPARE(label("ProductName")->text(), QStringLiteral("Glisko"));
      QVERIFY(label("ProductName")->font().bold());
      QCOMPARE(label("ProductName")->pos(), QPoint(88, 16));
      QCOMPARE(label("Title")->text(), QStringLiteral("Glisko"));
      QCOMPARE(label("Title")->pos(), QPoint(88, 40));
      QCOMPARE(label("ProgramIcon")->geometry(), QRect(8, 8, 64, 64));
      QVERIFY(!label("ProgramIcon")->pixmap().isNull());
      QCOMPARE(label("Copyright")->text(), QStringLiteral("The Glisko developers"));
      QCOMPARE(label("Copyright")->pos(), QPoint(8, 88));
      QCOMPARE(label("Occasion")->pos(), QPoint(8, 104));
      QVERIFY(!label("Occasion")->text().isEmpty());
      QCOMPARE(label("Comments")->geometry(), QRect(8, 136, 254, 26));
      QVERIFY(label("Comments")->wordWrap());
      auto* panel = box.findChild<QFrame*>(QStringLiteral("Panel1"));
      QCOMPARE(panel->geometry(), QRect(8, 8, 305, 185));
      // Every label shows whole inside the panel, in the font in use.
      for (QLabel* l : panel->findChildren<QLabel*>()) {
        QVERIFY2(panel->contentsRect().contains(l->geometry()), qPrintable(l->objectName()));
        const QSize needed = l->wordWrap() ? QSize(l->width(), l->heightForWidth(l->width())) : l->sizeHint();
        QVERIFY2(needed.width() <= l->width() && needed.height() <= l->height(), qPrintable(l->objectName()));
      }
      auto* ok = box.findChild<QPushButton*>(QStringLiteral("OKButton"));
      QCOMPARE(ok->geometry(), QRect(119, 204, 75, 25));
      QCOMPARE(ok->text(), QStringLiteral("OK"));
      // Enter presses OK.
      box.show();
      QVERIFY(QTest::qWaitForWindowExposed(&box));
      QTest::keyClick(&box, Qt::Key_Return);
      QCOMPARE(box.result(), int(QDialog::Accepted));
      QVERIFY(!box.isVisible());
      ++checked;
    };
    Action("About1")->trigger();
    Action("About1")->trigger();
    QCOMPARE(Dialogs->ModalCount, 2);
    QCOMPARE(checked, 2);
  }

  void exitClosesTheWindow() {
    Action("FileExit")->trigger();
    QVERIFY(!Form->isVisible());
    QVERIFY(Form->Closing());
  }

  // A close request queued before an open arrives while the open pumps
  // events: the open stops there instead of loading into a released
  // pyramid.
  void closeDuringOpen() {
    WriteJpeg(Path("coast.jpg"), 20, 10, kMapColour);
    QMetaObject::invokeMethod(Form.get(), &QWidget::close, Qt::QueuedConnection);
    Open(Path("coast.jpg"));
    QVERIFY(Form->Closing());
    QVERIFY(Form->ImageFileName().empty());
    QVERIFY(Dialogs->Errors.isEmpty());
  }

  // An error escaping a handler shows in the general error box and goes no
  // further: the window goes on working.
  void guardKeepsTheWindowGoing() {
    Open(Path("nothere.txt"));
    QCOMPARE(Dialogs->Errors.size(), 1);
    Open(WriteSampleMap());
    QCOMPARE(Dialogs->Errors.size(), 1);
    QCOMPARE(Form->StatusText(2), QStringLiteral("Ready"));
  }
};

QTEST_MAIN(TMainFormTest)
#include "mainform_test.moc"
