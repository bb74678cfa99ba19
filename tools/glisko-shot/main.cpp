// glisko-shot [--window ID] [--region X Y W H] OUT.png
// glisko-shot --test-image W H OUT.jpg
// glisko-shot --compare SHOT.png REF.png X Y
//
// Grabs the whole screen, or the X window ID (decimal or 0x hex), into
// OUT.png and prints what the end-to-end tests check:
//   size WxH
//   colours N        distinct colours
//   mean R G B       mean of each channel
//   region X Y W H colours N   (with --region X Y W H: the same for a part)
// The second form writes a colourful test picture (a gradient with a grid)
// for runs that have no sample map. The third compares REF.png pixel for
// pixel with the part of SHOT.png of REF's size whose top-left corner is at
// (X, Y): prints "same" and exits 0, or "differ N pixels, first at X Y" (or
// why the two cannot be compared) and exits 1.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace {

int CountColours(const QImage& image, const QRect& area) {
  QSet<QRgb> colours;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) colours.insert(image.pixel(x, y) & 0xFFFFFFu);
  return static_cast<int>(colours.size());
}

int Usage() {
  std::fputs("usage: glisko-shot [--window ID] [--region X Y W H] OUT.png\n"
             "       glisko-shot --test-image W H OUT.jpg\n"
             "       glisko-shot --compare SHOT.png REF.png X Y\n",
             stderr);
  return 2;
}

int WriteTestImage(int width, int height, const char* out) {
  if (width <= 0 || height <= 0) return Usage();
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool grid = x % 64 == 0 || y % 64 == 0;
      image.setPixel(x, y, grid ? qRgb(20, 20, 20) : qRgb(255 * x / width, 255 * y / height, 160));
    }
  if (!image.save(QString::fromLocal8Bit(out), "JPEG", 90)) {
    std::fprintf(stderr, "glisko-shot: cannot write %s\n", out);
    return 1;
  }
  return 0;
}

int Compare(const char* shotPath, const char* refPath, int x, int y) {
  const QImage shot = QImage(QString::fromLocal8Bit(shotPath)).convertToFormat(QImage::Format_RGB32);
  const QImage ref = QImage(QString::fromLocal8Bit(refPath)).convertToFormat(QImage::Format_RGB32);
  if (shot.isNull() || ref.isNull()) {
    std::printf("cannot read %s\n", shot.isNull() ? shotPath : refPath);
    return 1;
  }
  if (!shot.rect().contains(QRect(QPoint(x, y), ref.size()))) {
    std::printf("%dx%d at %d %d lies outside the %dx%d shot\n", ref.width(), ref.height(), x, y, shot.width(),
                shot.height());
    return 1;
  }
  long differing = 0;
  QPoint first;
  for (int j = 0; j < ref.height(); ++j)
    for (int i = 0; i < ref.width(); ++i)
      if ((shot.pixel(x + i, y + j) & 0xFFFFFFu) != (ref.pixel(i, j) & 0xFFFFFFu) && differing++ == 0) first = QPoint(i, j);
  if (differing == 0) {
    std::puts("same");
    return 0;
  }
  std::printf("differ %ld pixels, first at %d %d\n", differing, first.x(), first.y());
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 5 && std::strcmp(argv[1], "--test-image") == 0)
    return WriteTestImage(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  if (argc == 6 && std::strcmp(argv[1], "--compare") == 0)
    return Compare(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  QGuiApplication app(argc, argv);
  WId window = 0;
  QRect region;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc) {
      window = static_cast<WId>(std::strtoull(argv[++i], nullptr, 0));
    } else if (std::strcmp(argv[i], "--region") == 0 && i + 4 < argc) {
      const int x = std::atoi(argv[i + 1]), y = std::atoi(argv[i + 2]);
      region = QRect(x, y, std::atoi(argv[i + 3]), std::atoi(argv[i + 4]));
      i += 4;
    } else if (argv[i][0] != '-' && out == nullptr) {
      out = argv[i];
    } else {
      return Usage();
    }
  }
  if (out == nullptr) return Usage();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fputs("glisko-shot: no screen\n", stderr);
    return 1;
  }
  const QImage image = screen->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
  if (image.isNull() || !image.save(QString::fromLocal8Bit(out), "PNG")) {
    std::fprintf(stderr, "glisko-shot: cannot grab or write %s\n", out);
    return 1;
  }
  double sum[3] = {0, 0, 0};
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      sum[0] += qRed(p);
      sum[1] += qGreen(p);
      sum[2] += qBlue(p);
    }
  const double n = static_cast<double>(image.width()) * image.height();
  std::printf("size %dx%d\n", image.width(), image.height());
  std::printf("colours %d\n", CountColours(image, image.rect()));
  std::printf("mean %.1f %.1f %.1f\n", sum[0] / n, sum[1] / n, sum[2] / n);
  if (region.isValid()) {
    const QRect area = region.intersected(image.rect());
    std::printf("region %d %d %d %d colours %d\n", region.x(), region.y(), region.width(), region.height(),
                area.isEmpty() ? 0 : CountColours(image, area));
  }
  return 0;
}
