// The window on a scaled screen: its environment (see CMakeLists.txt) sets
// QT_SCALE_FACTOR, 2 or 1.5. The map box, the overview and the lens are drawn
// in device pixels, and every pointer position that the handlers map is taken
// in them.
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QScreen>
#include <QSlider>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "calc/draw/fisheye.h"
#include "calc/view/viewmath.h"
#include "main/mainform.h"
#include "main/paintboxwidget.h"
#include "platform/paintbox.h"
#include "testhelpers.h"
#include "windowfixture.h"

Q_DECLARE_METATYPE(TViewPoint)

char* toString(const TViewPoint& v) {
  return QTest::toString(QStringLiteral("(%1, %2, %3)").arg(v.X, 0, 'g', 17).arg(v.Y, 0, 'g', 17).arg(v.Altitude, 0, 'g', 17));
}

namespace {

constexpr int kImageWidth = 1200;  // level-0 pixels of the test picture
constexpr int kImageHeight = 900;

}  // namespace

class TDevicePixelsTest : public QObject, protected TWindowFixture<> {
  Q_OBJECT

 private:
  TPaintBoxWidget* Box() { return Form->findChild<TPaintBoxWidget*>(QStringLiteral("MapPaintBox")); }
  TPaintBoxWidget* Overview() { return Form->findChild<TPaintBoxWidget*>(QStringLiteral("OverviewPaintBox")); }
  double Ratio() { return Form->devicePixelRatioF(); }
  // The map box in device pixels.
  int W() { return Box()->Box().Width(); }
  int H() { return Box()->Box().Height(); }
  // The device pixel under a whole logical position.
  platform::TPoint Device(QPoint p) {
    return {static_cast<int>(std::floor(p.x() * Ratio())), static_cast<int>(std::floor(p.y() * Ratio()))};
  }
  void Open() {
    const QString path = Dir->filePath(QStringLiteral("busy.jpg"));
    WriteJpeg(path, kImageWidth, kImageHeight, 95,
              [](int x, int y) { return qRgb((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256); });
    Dialogs->OpenAnswers.append(path);
    Form->findChild<QAction*>(QStringLiteral("OpenMapFile"))->trigger();
    WaitForLoad();
    QVERIFY(!Form->Map().IsEmpty());
    // Short flights: the clock here is the real one.
    Form->findChild<QSlider*>(QStringLiteral("speedTrackBar"))->setValue(50);
  }

 private slots:
  void initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("QT_SCALE_FACTOR"), "run with QT_SCALE_FACTOR set");
  }
  void init() {
    Make(',');
    if (QTest::currentTestFailed()) return;
    // The offscreen screen has 800 x 600 device pixels: a window that fits
    // shows whole in its grab.
    Form->resize(390, 290);
    Show();
    if (QTest::currentTestFailed()) return;
    QVERIFY(Ratio() > 1);
  }
  void cleanup() { Stop(); }

  // Both boxes hold Round(ratio x size) device pixels; the map box holds
  // what the renderer draws for the view at that size, and the screen shows
  // it pixel for pixel.
  void boxesAreDrawnInDevicePixels() {
    Open();
    Form->SetView({600, 450, 300});
    Form->MapPaintBoxPaint();
    for (TPaintBoxWidget* box : {Box(), Overview()}) {
      QCOMPARE(box->Box().Width(), static_cast<int>(std::lround(box->width() * Ratio())));
      QCOMPARE(box->Box().Height(), static_cast<int>(std::lround(box->height() * Ratio())));
    }
    platform::TPaintBox expected(W(), H());
    Form->Map().PaintView(expected, Form->View());
    QVERIFY(testhelpers::SamePixels(Box()->Box().Surface(), expected.Surface()));
    // Where the box sits on whole device pixels, the screen shows exactly the
    // surface (at fractional ratios a box may sit between them).
    const QPointF origin = QPointF(Box()->mapTo(Form.get(), QPoint(0, 0))) * Ratio();
    if (origin != origin.toPoint()) QSKIP("the box does not start on a whole device pixel");
    QCoreApplication::processEvents();
    const QImage shown = Form->screen()->grabWindow(Form->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const platform::TBitmap& surface = Box()->Box().Surface();
    const int w = std::min(W(), shown.width() - origin.toPoint().x());
    const int h = std::min(H(), shown.height() - origin.toPoint().y());
    QVERIFY(w > 100 && h > 100);
    for (int y = 0; y < h; y += 7)
      for (int x = 0; x < w; x += 3) {
        const uint8_t* p = surface.ScanLine(y) + 3 * x;
        const QRgb s = shown.pixel(origin.toPoint().x() + x, origin.toPoint().y() + y) & 0xFFFFFFu;
        if (s != (qRgb(p[2], p[1], p[0]) & 0xFFFFFFu)) QFAIL(qPrintable(QStringLiteral("differs at %1 %2").arg(x).arg(y)));
      }
  }

  // A click flies to the map point under the device pixel it hit.
  void clickMapsTheDevicePixel() {
    Open();
    const TViewPoint view{600, 450, 300};
    Form->SetView(view);
    const QPoint p(Box()->width() / 3 + 1, Box()->height() / 2 + 1);
    const platform::TPoint target = ScreenToMap(view, W(), H(), Device(p));
    QTest::mouseClick(Box(), Qt::LeftButton, {}, p);
    QCOMPARE(Form->View(), (TViewPoint{static_cast<double>(target.X), static_cast<double>(target.Y), 300}));
  }

  // A wheel notch zooms about the device pixel under the pointer.
  void wheelAnchorsOnTheDevicePixel() {
    Open();
    const TViewPoint view{600, 450, 300};
    Form->SetView(view);
    const QPoint p(Box()->width() / 4 + 1, Box()->height() / 3 + 1);
    const TViewPoint expected =
        WheelZoomView(view, Device(p), true, W(), H(), AltitudeLimits(kImageWidth, kImageHeight, W(), H()));
    const QPoint at = Box()->mapTo(Form.get(), p);
    QWheelEvent event(at, Form->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Form->windowHandle(), &event);
    QCOMPARE(Form->View(), expected);
  }

  // The lens is centred on the device pixel under the pointer.
  void lensCentresOnTheDevicePixel() {
    Open();
    Form->SetView({600, 450, 300});
    const QPoint p(Box()->width() / 2 + 1, Box()->height() / 2 + 1);
    QTest::mousePress(Box(), Qt::RightButton, {}, p);
    QTest::mouseMove(Box(), p);
    QVERIFY(Form->FishEye() != nullptr);
    QCOMPARE(Form->FishEye()->LastX(), Device(p).X - 100);
    QCOMPARE(Form->FishEye()->LastY(), Device(p).Y - 100);
    QTest::mouseRelease(Box(), Qt::RightButton, {}, p);
  }

  // An overview press flies to the image point under its device pixel.
  void overviewPressMapsTheDevicePixel() {
    Open();
    Form->SetView({500, 400, 250.5});
    const QPoint p(Overview()->width() / 3 + 1, Overview()->height() / 2 + 1);
    const platform::TPoint d = Device(p);
    QTest::mouseClick(Overview(), Qt::LeftButton, {}, p);
    const TViewPoint expected{static_cast<double>(int64_t{kImageWidth} * d.X) / Overview()->Box().Width(),
                              static_cast<double>(int64_t{kImageHeight} * d.Y) / Overview()->Box().Height(), 250.5};
    QCOMPARE(Form->View(), expected);
  }

  // The 1 key: one level-0 pixel on each device pixel.
  void oneKeyMatchesDevicePixels() {
    Open();
    Form->SetView({600, 450, 3000});
    QTest::keyClick(Form->findChild<QFrame*>(QStringLiteral("MapPanel")), Qt::Key_1);
    QCOMPARE(Form->View(), (TViewPoint{600, 450, static_cast<double>(std::min(W(), H()))}));
    QVERIFY(Form->View().Altitude > std::min(Box()->width(), Box()->height()));
  }
};

QTEST_MAIN(TDevicePixelsTest)
#include "devicepixels_test.moc"
