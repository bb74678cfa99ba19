// The tool bar, menu and program pictures: drawn at the right size, on a
// transparent background, and showing what each one is meant to show.
#include <QtTest>

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "main/icons.h"

namespace {

// Pixel checks on rendered pictures. Stats reduces an image, or a rectangle of it, to counts and
// extremes, and the tests compare those numbers with thresholds rather than with stored reference
// images. CornersTransparent adds the check for an undrawn background. The test slots feed both
// with tool pictures, tool icons and program pictures at several sizes, and turn to single pixels
// or whole-image comparison where counts cannot tell two pictures apart.
struct TPixelStats {
  int Opaque = 0;     // pixels with alpha >= 128
  int Saturated = 0;  // opaque pixels whose channels differ by more than 60
  int Red = 0;        // opaque pixels clearly red
  int Green = 0;      // opaque pixels clearly green
  int MinGrey = 255, MaxGrey = 0;
  int MaxChroma = 0;  // largest channel difference of any visible pixel
};

// A null area means the whole image; any other must lie inside it, since the loops read each of
// its pixels. With no opaque pixel the grey extremes stay at 255 and 0, so MaxGrey - MinGrey is
// -255 and fails a contrast check.
TPixelStats Stats(const QImage& source, QRect area = QRect()) {
  // ARGB32 holds colours not multiplied by alpha, so a half-transparent edge pixel is judged by
  // its real colour.
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  if (area.isNull()) area = image.rect();
  TPixelStats s;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb c = image.pixel(x, y);
      const int r = qRed(c), g = qGreen(c), b = qBlue(c), a = qAlpha(c);
      // Taken before the opacity cut, so faint edge pixels with alpha 32 to 127 count towards
      // MaxChroma but towards nothing else.
      if (a >= 32) s.MaxChroma = std::max(s.MaxChroma, std::max({r, g, b}) - std::min({r, g, b}));
      if (a < 128) continue;
      ++s.Opaque;
      if (std::max({r, g, b}) - std::min({r, g, b}) > 60) ++s.Saturated;
      // Red needs a lead of 80 and so is also saturated; green needs only 50. (105, 160, 105)
      // leads by 55: green, yet not saturated.
      if (r > g + 80 && r > b + 80) ++s.Red;
      if (g > r + 50 && g > b + 50) ++s.Green;
      const int grey = qGray(c);
      s.MinGrey = std::min(s.MinGrey, grey);
      s.MaxGrey = std::max(s.MaxGrey, grey);
    }
  return s;
}

bool CornersTransparent(const QImage& image) {
  const int w = image.width(), h = image.height();
  for (QPoint p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
    if (qAlpha(image.pixel(p)) != 0) return false;
  return true;
}

}  // namespace

class TIconsTest : public QObject {
  Q_OBJECT

 private slots:
  void EveryToolImageIsDrawnOnATransparentSquare_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("coloured");
    for (int i = 0; i < kToolImageCount; ++i) {
      // Three rows for each index; the suffix keeps their names apart. The menu size is tried in
      // colour only.
      QTest::addRow("%d hot", i) << i << kToolBarImageSize << true;
      QTest::addRow("%d normal", i) << i << kToolBarImageSize << false;
      QTest::addRow("%d menu", i) << i << kMenuImageSize << true;
    }
  }

  void EveryToolImageIsDrawnOnATransparentSquare() {
    QFETCH(int, index);
    QFETCH(int, size);
    QFETCH(bool, coloured);
    const QPixmap pixmap = ToolImage(index, size, coloured);
    QCOMPARE(pixmap.size(), QSize(size, size));
    QVERIFY(pixmap.hasAlphaChannel());
    const QImage image = pixmap.toImage();
    QVERIFY(CornersTransparent(image));
    const TPixelStats s = Stats(image);
    // Something one can see, but not a filled square.
    QVERIFY2(s.Opaque >= size * size / 5, qPrintable(QString::number(s.Opaque)));
    // Whole-number bounds: a size of 24, for example, would need between 115 and 518 opaque pixels
    // out of 576.
    QVERIFY2(s.Opaque <= size * size * 9 / 10, qPrintable(QString::number(s.Opaque)));
    // Outlines and fills: dark and light parts side by side.
    QVERIFY2(s.MaxGrey - s.MinGrey >= 60, qPrintable(QString("%1..%2").arg(s.MinGrey).arg(s.MaxGrey)));
    // One saturated pixel is enough for the coloured form, while the grey form must hold for every
    // pixel of alpha 32 or more, with a channel difference of 2 still accepted.
    if (coloured)
      QVERIFY(s.Saturated > 0);
    else
      QVERIFY2(s.MaxChroma <= 2, qPrintable(QString::number(s.MaxChroma)));
  }

  // Starting j at i + 1 compares each pair once and never a picture with itself; six pictures make
  // 15 pairs at each size.
  void TheSixImagesDiffer() {
    for (int size : {kMenuImageSize, kToolBarImageSize})
      for (int i = 0; i < kToolImageCount; ++i)
        for (int j = i + 1; j < kToolImageCount; ++j)
          QVERIFY2(ToolImageRaster(i, size, true) != ToolImageRaster(j, size, true),
                   qPrintable(QString("%1 and %2 at %3").arg(i).arg(j).arg(size)));
  }

  void TheCrossIsRed() {
    for (int size : {kMenuImageSize, kToolBarImageSize}) {
      const TPixelStats s = Stats(ToolImageRaster(5, size, true));
      // Strictly more than half: 50 red pixels of 100 fail, 51 pass.
      QVERIFY2(s.Red * 2 > s.Opaque, qPrintable(QString("%1 of %2").arg(s.Red).arg(s.Opaque)));
      QCOMPARE(s.Green, 0);
    }
  }

  void ThePagesPlusIsGreenAndAtTheBottomRight() {
    const QImage image = ToolImageRaster(4, kToolBarImageSize, true);
    const int half = kToolBarImageSize / 2;
    // For an even size the two rectangles are exact opposite quarters; with 24 they would span 12
    // to 23 and 0 to 11 on both axes.
    const TPixelStats bottomRight = Stats(image, QRect(half, half, half, half));
    const TPixelStats topLeft = Stats(image, QRect(0, 0, half, half));
    QVERIFY2(bottomRight.Green >= 20, qPrintable(QString::number(bottomRight.Green)));
    QCOMPARE(topLeft.Green, 0);
    QCOMPARE(Stats(image).Red, 0);
  }

  void OnlyThePlusMagnifierHasAnUprightBar() {
    // Above the bar of the sign, on the lens's vertical axis: ink for the
    // plus, light glass for the minus.
    const int size = kToolBarImageSize;
    // The position is given on a 240-unit grid and multiplied before dividing, because 95 / 240
    // alone would be 0 in whole numbers. A size of 24 would give (9, 7).
    const QPoint aboveBar(size * 95 / 240, size * 75 / 240);
    const QImage plus = ToolImageRaster(2, size, true).convertToFormat(QImage::Format_ARGB32);
    const QImage minus = ToolImageRaster(3, size, true).convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(qGray(plus.pixel(aboveBar)) < 110, qPrintable(QString::number(qGray(plus.pixel(aboveBar)))));
    QVERIFY2(qGray(minus.pixel(aboveBar)) > 180, qPrintable(QString::number(qGray(minus.pixel(aboveBar)))));
  }

  void AnIndexOutOfRangeGivesAnEmptyPicture() {
    // The nearest invalid index on either side; the result must still have the requested size.
    for (int index : {-1, kToolImageCount}) {
      const QImage image = ToolImageRaster(index, kToolBarImageSize, true);
      QCOMPARE(image.size(), QSize(kToolBarImageSize, kToolBarImageSize));
      QCOMPARE(Stats(image).Opaque, 0);
    }
  }

  void TheToolIconIsGreyUntilTheMouseIsOverIt() {
    for (int i = 0; i < kToolImageCount; ++i) {
      const QIcon icon = ToolIcon(i);
      const QSize bar(kToolBarImageSize, kToolBarImageSize), menu(kMenuImageSize, kMenuImageSize);
      // The sizes are checked first because QIcon may scale another pixmap when the exact one is
      // absent, and the colour checks below would then judge the wrong picture.
      QVERIFY(icon.availableSizes(QIcon::Normal).contains(bar));
      QVERIFY(icon.availableSizes(QIcon::Normal).contains(menu));
      QVERIFY(icon.availableSizes(QIcon::Active).contains(bar));
      QVERIFY(Stats(icon.pixmap(bar, QIcon::Normal).toImage()).MaxChroma <= 2);
      QVERIFY(Stats(icon.pixmap(bar, QIcon::Active).toImage()).Saturated > 0);
      // The menu size is coloured even in Normal mode, unlike the tool bar size.
      QVERIFY(Stats(icon.pixmap(menu, QIcon::Normal).toImage()).Saturated > 0);
    }
  }

  void TheProgramPictureFitsEverySize_data() {
    QTest::addColumn<int>("size");
    for (int size : {16, 24, 32, 48, 64, 128, 256}) QTest::addRow("%d", size) << size;
  }

  void TheProgramPictureFitsEverySize() {
    QFETCH(int, size);
    const QPixmap picture = ProgramPicture(size);
    QCOMPARE(picture.size(), QSize(size, size));
    const QImage image = picture.toImage();
    QVERIFY(CornersTransparent(image));
    const TPixelStats s = Stats(image);
    // At least half the square, so 128 of 256 pixels at size 16, while the corners stay clear.
    QVERIFY2(s.Opaque >= size * size / 2, qPrintable(QString::number(s.Opaque)));
    QVERIFY(s.Red > 0);    // the flight arc
    QVERIFY(s.Green > 0);  // the land
    QVERIFY(ProgramIcon().availableSizes().contains(QSize(size, size)));
  }
};

QTEST_MAIN(TIconsTest)
#include "icons_test.moc"
