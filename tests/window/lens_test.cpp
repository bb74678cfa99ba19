// The fisheye lens as the map box's mouse handlers drive it, run offscreen:
// the mouse goes through the window as the platform delivers it, so the box
// keeps it while a button is held.
#include <QAction>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <cstring>
#include <memory>
#include <vector>

#include "assets.h"
#include "calc/draw/fisheye.h"
#include "main/mainform.h"
#include "main/paintboxwidget.h"
#include "scripteddialogs.h"
#include "testhelpers.h"
#include "windowfixture.h"

Q_DECLARE_METATYPE(platform::TPoint)
Q_DECLARE_METATYPE(Qt::MouseButton)

namespace {

// Blue, green, red of one pixel, packed.
uint32_t Pixel(const platform::TBitmap& bitmap, int x, int y) {
  const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
  return p[0] | (p[1] << 8) | (p[2] << 16);
}

using testhelpers::SamePixels;

bool AllWhite(const platform::TBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x)
      if (Pixel(bitmap, x, y) != 0xFFFFFFu) return false;
  return true;
}

// A busy picture: every few pixels another colour, so that a pixel taken
// from the wrong place shows.
void WriteBusyJpeg(const QString& path, int width, int height) {
  WriteJpeg(path, width, height, 95, [](int x, int y) {
    return qRgb((x * 7 + y * 3) % 256, (x * x / 5 + y * 11) % 256, (x * 13 + y * y / 7) % 256);
  });
}

}  // namespace

class TLensTest : public QObject, protected TWindowFixture<> {
  Q_OBJECT

 private:
  platform::TBitmap Snapshot;  // the map box's filtered view before any lens, box pixels
  std::vector<platform::TRect> Changed;  // every rectangle of the map box reported changed, box pixels

  TPaintBoxWidget* Box() { return Form->findChild<TPaintBoxWidget*>(QStringLiteral("MapPaintBox")); }
  const platform::TBitmap& Surface() { return Box()->Box().Surface(); }
  int W() { return Box()->width(); }
  int H() { return Box()->height(); }
  QPoint InWindow(QPoint p) { return Box()->mapTo(Form.get(), p); }
  void Press(Qt::MouseButton button, QPoint p) { QTest::mousePress(Form->windowHandle(), button, {}, InWindow(p)); }
  void Move(QPoint p) { QTest::mouseMove(Form->windowHandle(), InWindow(p)); }
  void Release(Qt::MouseButton button, QPoint p) {
    QTest::mouseRelease(Form->windowHandle(), button, {}, InWindow(p));
  }

  // Opens a busy 1200 x 900 picture centred in the box and keeps what the
  // box shows as the expected snapshot.
  void OpenMap() {
    const QString path = Dir->filePath(QStringLiteral("busy.jpg"));
    WriteBusyJpeg(path, 1200, 900);
    Form->SetView({600, 450, 400});
    Dialogs->OpenAnswers.append(path);
    Form->findChild<QAction*>(QStringLiteral("OpenMapFile"))->trigger();
    WaitForLoad();
    QVERIFY(Dialogs->Errors.isEmpty());
    Snapshot = Surface();
    Changed.clear();
  }
  // The lens square's corners, clamped as the lens clamps them.
  platform::TPoint Centre(QPoint p) {
    return {std::max(100, std::min(W() - 100, p.x())), std::max(100, std::min(H() - 100, p.y()))};
  }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    Start();
    if (QTest::currentTestFailed()) return;
    QVERIFY2(W() >= 420 && H() >= 320, "the map box is too small for these tests");
    Changed.clear();
    auto shown = Box()->Box().OnChanged;
    Box()->Box().OnChanged = [this, shown](const platform::TRect& r) {
      Changed.push_back(r);
      if (shown) shown(r);
    };
  }

  void cleanup() { Stop(); }

  // The lens takes its snapshot at the press and shows nothing until the
  // first move; then the pixels inside the disc come from the snapshot along
  // their ray at d * d / R, those outside it from beneath.
  void lensPixels() {
    OpenMap();
    const QPoint p(W() / 2 + 17, H() / 2 - 9);
    // The platform drops a move to where the mouse already is.
    Press(Qt::RightButton, p - QPoint(4, 3));
    QVERIFY(Form->FishEye() != nullptr);
    QVERIFY(SamePixels(Form->FishEye()->Background(), Snapshot));
    QVERIFY(SamePixels(Surface(), Snapshot));

    Move(p);
    const platform::TPoint c = Centre(p);
    QCOMPARE(Form->FishEye()->LastX(), c.X - 100);
    QCOMPARE(Form->FishEye()->LastY(), c.Y - 100);
    const platform::TBitmap& s = Surface();
    QCOMPARE(Pixel(s, c.X, c.Y), Pixel(Snapshot, c.X, c.Y));
    QCOMPARE(Pixel(s, c.X + 50, c.Y), Pixel(Snapshot, c.X + 25, c.Y));
    QCOMPARE(Pixel(s, c.X - 50, c.Y), Pixel(Snapshot, c.X - 25, c.Y));
    QCOMPARE(Pixel(s, c.X, c.Y + 50), Pixel(Snapshot, c.X, c.Y + 25));
    QCOMPARE(Pixel(s, c.X, c.Y - 100), Pixel(Snapshot, c.X, c.Y - 100));  // the rim
    int differing = 0;
    for (int y = 0; y < H(); ++y) {
      for (int x = 0; x < W(); ++x) {
        const int dx = x - c.X, dy = y - c.Y;
        const bool inSquare = dx >= -100 && dx < 100 && dy >= -100 && dy < 100;
        if (!inSquare || dx * dx + dy * dy > 100 * 100) {
          // The square's corners and everything around it: unchanged.
          if (Pixel(s, x, y) != Pixel(Snapshot, x, y)) QFAIL(qPrintable(QStringLiteral("changed at %1, %2").arg(x).arg(y)));
        } else if (Pixel(s, x, y) != Pixel(Snapshot, x, y)) {
          ++differing;
        }
      }
    }
    // The magnified picture differs from the map beneath most of the disc.
    QVERIFY2(differing > 20000, qPrintable(QString::number(differing)));
  }

  void clamp_data() {
    QTest::addColumn<QPoint>("mouse");
    QTest::addColumn<int>("dx");  // from the box's right or bottom edge when negative
    QTest::addColumn<int>("dy");
    QTest::newRow("inside") << QPoint(300, 250) << 200 << 150;
    QTest::newRow("inside, flush left") << QPoint(100, 100) << 0 << 0;
    QTest::newRow("near the left edge") << QPoint(40, 250) << 0 << 150;
    QTest::newRow("outside right") << QPoint(5000, 250) << -200 << 150;
    QTest::newRow("outside top left") << QPoint(-30, -300) << 0 << 0;
    QTest::newRow("below the box") << QPoint(300, 4000) << 200 << -200;
  }

  // The square follows the mouse while it can and stops flush with the
  // box's edges otherwise, also with the mouse outside the box: the box
  // keeps the mouse while the button is held.
  void clamp() {
    QFETCH(QPoint, mouse);
    QFETCH(int, dx);
    QFETCH(int, dy);
    OpenMap();
    Press(Qt::RightButton, QPoint(W() / 2, H() / 2));
    Move(QPoint(W() / 2 + 3, H() / 2));
    Move(mouse);
    QVERIFY(Form->FishEye() != nullptr);
    QCOMPARE(Form->FishEye()->LastX(), dx < 0 ? W() + dx : dx);
    QCOMPARE(Form->FishEye()->LastY(), dy < 0 ? H() + dy : dy);
    Release(Qt::RightButton, mouse);
    QVERIFY(Form->FishEye() == nullptr);
    QVERIFY(SamePixels(Surface(), Snapshot));
  }

  // Without the overlay the first move shows the whole box and later ones
  // only the rectangle covering the old and the new square.
  void plainLensUpdatesLittle() {
    OpenMap();
    Press(Qt::RightButton, QPoint(290, 200));
    QVERIFY(Changed.empty());
    Move(QPoint(300, 200));
    QCOMPARE(Changed.size(), size_t{1});
    QCOMPARE(Changed[0], (platform::TRect{0, 0, W(), H()}));
    Move(QPoint(310, 200));
    QCOMPARE(Changed.size(), size_t{2});
    QCOMPARE(Changed[1], (platform::TRect{200, 100, 410, 300}));
    Move(QPoint(305, 207));
    QCOMPARE(Changed[2], (platform::TRect{205, 100, 410, 307}));
    // The pixels left behind by the old square are the map again.
    QCOMPARE(Pixel(Surface(), 409, 200), Pixel(Snapshot, 409, 200));
  }

  // With the middle button the lens sits in the fish's eye: the picture's
  // top-left corner 146 left of and 166 above the lens centre, cut off at
  // the box's edges; every move shows the whole box.
  void overlayLens_data() {
    QTest::addColumn<QPoint>("mouse");
    QTest::newRow("middle of the box") << QPoint(320, 260);
    QTest::newRow("top left corner, picture cut off") << QPoint(0, 0);
    QTest::newRow("bottom right, picture cut off") << QPoint(100000, 100000);
  }

  void overlayLens() {
    QFETCH(QPoint, mouse);
    OpenMap();
    const platform::TBitmap picture = LoadOverlayPicture();
    QCOMPARE(picture.Width(), 1180);
    QCOMPARE(picture.Height(), 440);
    Press(Qt::MiddleButton, QPoint(200, 200));
    Move(QPoint(201, 200));
    Move(mouse);
    QCOMPARE(Changed.size(), size_t{2});
    for (const platform::TRect& r : Changed) QCOMPARE(r, (platform::TRect{0, 0, W(), H()}));

    const platform::TPoint c = Centre(mouse);
    const int ox = c.X - 146, oy = c.Y - 166;  // the picture's corner, box pixels
    int opaque = 0, clear = 0;
    for (int py = 0; py < 440; ++py) {
      for (int px = 0; px < 590; ++px) {
        const int x = ox + px, y = oy + py;
        if (x < 0 || y < 0 || x >= W() || y >= H()) continue;
        const uint32_t mask = Pixel(picture, 590 + px, py);
        const uint32_t drawing = Pixel(picture, px, py);
        const int dx = x - c.X, dy = y - c.Y;
        const bool inSquare = dx >= -100 && dx < 100 && dy >= -100 && dy < 100;
        if (mask == 0) {
          ++opaque;
          if (Pixel(Surface(), x, y) != drawing) QFAIL(qPrintable(QStringLiteral("drawing at %1, %2").arg(px).arg(py)));
        } else if (mask == 0xFFFFFFu && drawing == 0 && !inSquare) {
          ++clear;
          if (Pixel(Surface(), x, y) != Pixel(Snapshot, x, y))
            QFAIL(qPrintable(QStringLiteral("map at %1, %2").arg(px).arg(py)));
        }
      }
    }
    QVERIFY(opaque > 1000);
    QVERIFY(clear > 1000);
    // The lens centre shows through the eye.
    QCOMPARE(Pixel(Surface(), c.X, c.Y), Pixel(Snapshot, c.X, c.Y));
  }

  void release_data() {
    QTest::addColumn<Qt::MouseButton>("held");
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
  }

  // Releasing the lens's own button redraws the filtered view; releasing
  // the left one removes the lens but leaves its picture, and later moves
  // draw nothing.
  void release() {
    QFETCH(Qt::MouseButton, held);
    OpenMap();
    const QPoint p(250, 220);
    Press(held, p - QPoint(5, 0));
    Move(p);
    QVERIFY(!SamePixels(Surface(), Snapshot));
    Release(held, p);
    QVERIFY(Form->FishEye() == nullptr);
    QVERIFY(SamePixels(Surface(), Snapshot));

    Press(held, p - QPoint(5, 0));
    Move(p);
    const platform::TBitmap withLens = Surface();
    Form->MapPaintBoxMouseUp(Qt::LeftButton, {}, p.x(), p.y());
    QVERIFY(Form->FishEye() == nullptr);
    QVERIFY(SamePixels(Surface(), withLens));
    const size_t changes = Changed.size();
    Move(QPoint(300, 250));
    QCOMPARE(Changed.size(), changes);
    QVERIFY(SamePixels(Surface(), withLens));
    Release(held, QPoint(300, 250));
    QVERIFY(SamePixels(Surface(), Snapshot));
  }

  // A second press replaces the active lens; the new one starts afresh
  // with the whole box.
  void middlePressReplacesTheRightLens() {
    OpenMap();
    Press(Qt::RightButton, QPoint(290, 200));
    Move(QPoint(300, 200));
    Move(QPoint(310, 200));
    const TFishEye* plain = Form->FishEye();
    QVERIFY(plain != nullptr);
    Changed.clear();
    Press(Qt::MiddleButton, QPoint(310, 200));
    QVERIFY(Form->FishEye() != nullptr);
    QCOMPARE(Form->FishEye()->LastX(), -1);
    Move(QPoint(312, 200));
    QCOMPARE(Changed.size(), size_t{1});
    QCOMPARE(Changed[0], (platform::TRect{0, 0, W(), H()}));
    // The overlay is there now: an opaque pixel of the fish shows the
    // drawing.
    const platform::TBitmap picture = LoadOverlayPicture();
    const int ox = 312 - 146, oy = 200 - 166;  // the picture's corner, box pixels
    int checked = 0;
    for (int py = 0; py < 440 && oy + py < H(); py += 7)
      for (int px = 0; px < 590 && ox + px < W(); px += 7)
        if (Pixel(picture, 590 + px, py) == 0) {
          QCOMPARE(Pixel(Surface(), ox + px, oy + py), Pixel(picture, px, py));
          ++checked;
        }
    QVERIFY(checked > 50);
    Release(Qt::MiddleButton, QPoint(312, 200));
    QVERIFY(Form->FishEye() == nullptr);
    Release(Qt::RightButton, QPoint(312, 200));
    QVERIFY(SamePixels(Surface(), Snapshot));
  }

  // With no map the snapshot is white: the first move whitens the box, and
  // the release leaves it so.
  void noMapGivesWhite() {
    Press(Qt::RightButton, QPoint(200, 150));
    Move(QPoint(220, 160));
    QVERIFY(AllWhite(Surface()));
    Release(Qt::RightButton, QPoint(220, 160));
    QVERIFY(Form->FishEye() == nullptr);
    QVERIFY(AllWhite(Surface()));
  }

  // The lens keeps the map as it was at the press, also when the view
  // moves meanwhile.
  void lensKeepsItsSnapshot() {
    OpenMap();
    Press(Qt::RightButton, QPoint(290, 200));
    Move(QPoint(300, 200));
    Form->NavigateTo({300, 300, 250});
    const platform::TBitmap moved = Surface();
    QVERIFY(!SamePixels(moved, Snapshot));
    Move(QPoint(350, 220));
    // Where the old square was, and in the new square's corners, the box
    // shows the map as it was at the press, not the view of now.
    for (const QPoint q : {QPoint(205, 105), QPoint(445, 315), QPoint(252, 122)}) {
      QCOMPARE(Pixel(Surface(), q.x(), q.y()), Pixel(Snapshot, q.x(), q.y()));
    }
    QVERIFY(Pixel(moved, 205, 105) != Pixel(Snapshot, 205, 105) || Pixel(moved, 445, 315) != Pixel(Snapshot, 445, 315));
    // The release draws the view as it is now.
    Release(Qt::RightButton, QPoint(350, 220));
    QVERIFY(SamePixels(Surface(), moved));
  }

  // The lens's handlers also run inside the pumping of a move to a target.
  void lensDuringAMove() {
    OpenMap();
    bool pressed = false;
    QTimer::singleShot(0, this, [this, &pressed] {
      Press(Qt::RightButton, QPoint(290, 200));
      Move(QPoint(300, 200));
      pressed = Form->FishEye() != nullptr && Form->FishEye()->LastX() == 200;
    });
    Form->NavigateTo({300, 300, 250});
    QVERIFY(pressed);
    QVERIFY(Form->FishEye() != nullptr);
    Release(Qt::RightButton, QPoint(300, 200));
    QVERIFY(Form->FishEye() == nullptr);
    const platform::TBitmap released = Surface();
    Form->MapPaintBoxPaint();
    QVERIFY(SamePixels(Surface(), released));
    QVERIFY(!SamePixels(released, Snapshot));
  }
};

QTEST_MAIN(TLensTest)
#include "lens_test.moc"
