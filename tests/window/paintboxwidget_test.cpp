// The widget that shows a platform paint box on screen.
#include <QImage>
#include <QScreen>
#include <QtTest>

#include "main/paintboxwidget.h"

class TPaintBoxWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  // The surface follows the widget, and each resize runs the paint handler
  // on the new surface.
  void resizeRunsThePaintHandler() {
    TPaintBoxWidget widget;
    QList<QSize> painted;
    widget.OnPaint = [&] { painted.append(QSize(widget.Box().Width(), widget.Box().Height())); };
    widget.resize(161, 120);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(!painted.isEmpty());
    QCOMPARE(painted.last(), QSize(161, 120));
    widget.resize(90, 31);
    QCOMPARE(painted.last(), QSize(90, 31));
  }

  // What the renderers write shows on screen at the same place and in the
  // same colour, in every row (widths that need row padding included), and
  // what nobody drew shows the background.
  void showsTheSurface_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("rows padded") << 161;
    QTest::newRow("rows not padded") << 160;
  }

  void showsTheSurface() {
    QFETCH(int, width);
    TPaintBoxWidget widget;
    const int height = 50;
    widget.resize(width, height);
    // A diagonal band of known colours, drawn by the paint handler as a
    // renderer would.
    widget.OnPaint = [&widget] {
      platform::TBitmap& s = widget.Box().Surface();
      for (int y = 0; y < s.Height(); ++y)
        for (int x = y; x < std::min(s.Width(), y + 10); ++x) {
          uint8_t* p = s.ScanLine(y) + 3 * x;
          p[0] = 200;  // blue
          p[1] = static_cast<uint8_t>(x);
          p[2] = 30;   // red
        }
      widget.Box().Changed(platform::TRect{0, 0, s.Width(), s.Height()});
    };
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QImage shown = widget.grab().toImage();
    const QRgb background = widget.palette().color(QPalette::Window).rgb();
    for (int y = 0; y < height; ++y) {
      QCOMPARE(shown.pixel(y + 3, y), qRgb(30, y + 3, 200));
      if (y >= 1) QCOMPARE(shown.pixel(y - 1, y), background);
    }
  }

  // In the window's own image (what the screen shows), the surface lands
  // where the box sits in the window, and a widget covering part of the box
  // keeps its pixels.
  void showsTheSurfaceInTheWindow() {
    QWidget window;
    window.resize(120, 90);
    auto* box = new TPaintBoxWidget(&window);
    box->setGeometry(13, 7, 61, 50);
    auto* cover = new QWidget(&window);
    cover->setAutoFillBackground(true);
    QPalette palette = cover->palette();
    palette.setColor(QPalette::Window, QColor(0, 255, 0));
    cover->setPalette(palette);
    cover->setGeometry(50, 30, 40, 40);
    cover->raise();
    box->OnPaint = [box] {
      platform::TBitmap& s = box->Box().Surface();
      for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x) {
          uint8_t* p = s.ScanLine(y) + 3 * x;
          p[0] = static_cast<uint8_t>(y);  // blue
          p[1] = 7;
          p[2] = static_cast<uint8_t>(x);  // red
        }
      box->Box().Changed(platform::TRect{0, 0, s.Width(), s.Height()});
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    box->update();
    QCoreApplication::processEvents();
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
    QVERIFY(shown.width() >= 120);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 61; ++x) {
        const bool covered = 13 + x >= 50 && 7 + y >= 30;
        QCOMPARE(shown.pixel(13 + x, 7 + y) & 0xFFFFFFu, covered ? 0x00FF00u : qRgb(x, 7, y) & 0xFFFFFFu);
      }
  }

  // A change reported by the canvas reaches the screen.
  void changesRepaint() {
    TPaintBoxWidget widget;
    widget.resize(40, 30);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    platform::TBitmap& s = widget.Box().Surface();
    uint8_t* p = s.ScanLine(20) + 3 * 10;
    p[0] = 1;
    p[1] = 2;
    p[2] = 3;
    widget.Box().Changed(platform::TRect{10, 20, 11, 21});
    QCOMPARE(widget.grab().toImage().pixel(10, 20), qRgb(3, 2, 1));
  }

  void mouseCallbacks() {
    TPaintBoxWidget widget;
    widget.resize(100, 80);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QStringList seen;
    widget.OnMouseDown = [&](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
      seen << QStringLiteral("down %1 %2 %3").arg(int(b)).arg(x).arg(y);
    };
    widget.OnMouseUp = [&](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
      seen << QStringLiteral("up %1 %2 %3").arg(int(b)).arg(x).arg(y);
    };
    widget.OnClick = [&] { seen << QStringLiteral("click"); };
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(7, 9));
    QTest::mouseClick(&widget, Qt::RightButton, {}, QPoint(3, 4));
    QCOMPARE(seen, (QStringList{"down 1 7 9", "up 1 7 9", "click", "down 2 3 4", "up 2 3 4"}));
  }
};

QTEST_MAIN(TPaintBoxWidgetTest)
#include "paintboxwidget_test.moc"
