/*
 * Draws the tool images and the program picture with QPainter in grid coordinates. ToolImageRaster
 * clears an image, scales the painter to the grid, lets the index choose a drawing function and
 * greys the finished pixels when no colour is wanted. The drawing functions rely on that scaled
 * painter and work from back to front, so the order of their shapes decides what stays visible.
 * The pixmap and icon functions wrap these rasters, and nothing is kept between calls.
 */
#include "main/icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <algorithm>

namespace {

// Every tool image is designed on a 24 x 24 grid and scaled; the program
// picture on a 64 x 64 grid.
constexpr double kToolGrid = 24.0;
constexpr double kProgramGrid = 64.0;

// A size below 1 becomes 1, since a QImage without pixels is null and cannot be painted on. The
// fill is needed because a new QImage starts with undefined pixels.
QImage TransparentImage(int size) {
  QImage image(std::max(size, 1), std::max(size, 1), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// The width is in grid units and scales with the picture: 1.0 on the 24 grid is about 0.67 pixel
// at size 16 and 2 pixels at size 48.
QPen Outline(const QColor& colour, double width) {
  QPen pen(colour, width);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  return pen;
}

void DrawOpenFolder(QPainter& p) {
  const QColor edge(110, 74, 10);
  // The back of the folder with its tab.
  QPainterPath back;
  back.moveTo(2.0, 5.0);
  back.lineTo(8.5, 5.0);
  back.lineTo(10.5, 7.0);
  back.lineTo(19.5, 7.0);
  back.lineTo(19.5, 19.5);
  back.lineTo(2.0, 19.5);
  back.closeSubpath();
  // Gradient points are grid coordinates too. Equal x values make the shading purely vertical,
  // from the top edge of the shape to its bottom.
  QLinearGradient backFill(0, 5, 0, 19.5);
  backFill.setColorAt(0, QColor(236, 180, 50));
  backFill.setColorAt(1, QColor(196, 136, 24));
  p.setPen(Outline(edge, 1.0));
  p.setBrush(backFill);
  p.drawPath(back);
  // A sheet of paper peeping out.
  p.setPen(Outline(QColor(120, 120, 120), 0.8));
  p.setBrush(QColor(250, 250, 250));
  p.drawRect(QRectF(4.5, 8.5, 12.0, 6.0));
  // The front flap, opened towards the viewer.
  QPainterPath front;
  // The flap shares its bottom edge, x 2 to 19.5, with the back. Its top at y 11 hides most of the
  // paper's lower part, so the sheet shows mainly between y 8.5 and 11.
  front.moveTo(5.5, 11.0);
  front.lineTo(23.0, 11.0);
  front.lineTo(19.5, 19.5);
  front.lineTo(2.0, 19.5);
  front.closeSubpath();
  QLinearGradient frontFill(0, 11, 0, 19.5);
  frontFill.setColorAt(0, QColor(255, 228, 120));
  frontFill.setColorAt(1, QColor(245, 196, 60));
  p.setPen(Outline(edge, 1.0));
  p.setBrush(frontFill);
  p.drawPath(front);
}

void DrawFloppyDisk(QPainter& p) {
  const QColor body(40, 88, 170);
  const QColor edge(16, 40, 86);
  QPainterPath outline;
  outline.moveTo(3.0, 3.0);
  outline.lineTo(18.5, 3.0);
  outline.lineTo(21.0, 5.5);
  outline.lineTo(21.0, 21.0);
  outline.lineTo(3.0, 21.0);
  outline.closeSubpath();
  QLinearGradient bodyFill(3, 3, 21, 21);
  bodyFill.setColorAt(0, body.lighter(125));
  bodyFill.setColorAt(1, body);
  p.setPen(Outline(edge, 1.0));
  p.setBrush(bodyFill);
  p.drawPath(outline);
  // The metal shutter with its window.
  p.setPen(Outline(QColor(90, 96, 104), 0.8));
  p.setBrush(QColor(204, 208, 214));
  p.drawRect(QRectF(7.0, 3.0, 9.5, 6.5));
  // Without a pen the window keeps its exact size; the label below sets a pen again.
  p.setPen(Qt::NoPen);
  p.setBrush(body.darker(130));
  p.drawRect(QRectF(12.8, 4.2, 2.2, 4.2));
  // The label with two written lines.
  p.setPen(Outline(QColor(120, 130, 150), 0.7));
  p.setBrush(QColor(252, 252, 248));
  p.drawRect(QRectF(5.5, 12.5, 13.0, 7.0));
  p.setPen(Outline(QColor(120, 140, 190), 1.0));
  p.drawLine(QPointF(7.5, 14.9), QPointF(16.5, 14.9));
  p.drawLine(QPointF(7.5, 17.3), QPointF(14.5, 17.3));
}

void DrawMagnifier(QPainter& p, bool plus) {
  // Handle first, so that the rim of the glass covers its end.
  QPen handleEdge(QColor(40, 26, 10), 5.0, Qt::SolidLine, Qt::RoundCap);
  // The same line is drawn twice, 5 wide in dark and then 3 wide in brown, which leaves a dark
  // edge of 1 unit on each side.
  p.setPen(handleEdge);
  // The start lies about 7.8 units from the centre of the glass, just inside the rim's outer
  // radius of 7 + 1 = 8, so no gap opens between handle and glass.
  p.drawLine(QPointF(15.0, 15.0), QPointF(20.5, 20.5));
  QPen handle(QColor(150, 96, 40), 3.0, Qt::SolidLine, Qt::RoundCap);
  p.setPen(handle);
  p.drawLine(QPointF(15.0, 15.0), QPointF(20.5, 20.5));
  // The glass.
  const QPointF centre(9.5, 9.5);
  QRadialGradient glass(QPointF(7.5, 7.0), 8.0);
  glass.setColorAt(0, QColor(255, 255, 255));
  glass.setColorAt(1, QColor(176, 214, 246));
  p.setPen(Outline(QColor(40, 56, 76), 2.0));
  p.setBrush(glass);
  p.drawEllipse(centre, 7.0, 7.0);
  // The sign.
  QPen sign(QColor(16, 44, 100), 2.2, Qt::SolidLine, Qt::FlatCap);
  p.setPen(sign);
  p.drawLine(QPointF(5.8, 9.5), QPointF(13.2, 9.5));
  if (plus) p.drawLine(QPointF(9.5, 5.8), QPointF(9.5, 13.2));
}

void DrawNewPage(QPainter& p) {
  // The page with a folded corner.
  QPainterPath page;
  page.moveTo(3.5, 1.5);
  page.lineTo(13.5, 1.5);
  page.lineTo(18.5, 6.5);
  page.lineTo(18.5, 22.0);
  page.lineTo(3.5, 22.0);
  page.closeSubpath();
  p.setPen(Outline(QColor(96, 96, 96), 1.0));
  p.setBrush(QColor(255, 255, 255));
  p.drawPath(page);
  QPainterPath corner;
  corner.moveTo(13.5, 1.5);
  corner.lineTo(13.5, 6.5);
  corner.lineTo(18.5, 6.5);
  corner.closeSubpath();
  p.setBrush(QColor(214, 214, 214));
  p.drawPath(corner);
  p.setPen(Outline(QColor(150, 160, 176), 1.0));
  for (double y : {9.5, 12.0, 14.5}) p.drawLine(QPointF(6.0, y), QPointF(15.5, y));
  // Stops at x 10 because the plus begins at 17 - 6 = 11; the longer lines above pass under its
  // upright bar or clear of it.
  p.drawLine(QPointF(6.0, 17.0), QPointF(10.0, 17.0));
  // The green plus, bottom right, over the page.
  constexpr double cx = 17.0, cy = 17.0, arm = 6.0, half = 2.0;
  QPainterPath cross;
  cross.addRect(QRectF(cx - arm, cy - half, 2 * arm, 2 * half));
  cross.addRect(QRectF(cx - half, cy - arm, 2 * half, 2 * arm));
  // With the default odd-even rule the square where the bars overlap would be a hole. The rule
  // must be set before simplified(), which merges both bars into one outline, so the pen draws no
  // lines across the middle.
  cross.setFillRule(Qt::WindingFill);
  cross = cross.simplified();
  QLinearGradient green(0, cy - arm, 0, cy + arm);
  green.setColorAt(0, QColor(96, 210, 80));
  green.setColorAt(1, QColor(30, 150, 36));
  p.setPen(Outline(QColor(14, 84, 18), 1.0));
  p.setBrush(green);
  p.drawPath(cross);
}

void DrawRedCross(QPainter& p) {
  QPainterPath strokes;
  strokes.moveTo(5.5, 5.5);
  strokes.lineTo(18.5, 18.5);
  strokes.moveTo(18.5, 5.5);
  strokes.lineTo(5.5, 18.5);
  // The two centre lines are turned into an area 5 units wide, because a plain thick pen could not
  // give the cross both a gradient and a border of another colour. With the round ends it reaches
  // from 5.5 - 2.5 = 3 to 21.
  QPainterPathStroker stroker;
  stroker.setWidth(5.0);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  QPainterPath cross = stroker.createStroke(strokes);
  cross.setFillRule(Qt::WindingFill);
  cross = cross.simplified();
  QLinearGradient red(0, 4, 0, 20);
  red.setColorAt(0, QColor(250, 70, 60));
  red.setColorAt(1, QColor(196, 16, 16));
  p.setPen(Outline(QColor(110, 8, 8), 1.0));
  p.setBrush(red);
  p.drawPath(cross);
}

// Greys the image by its luminance, kept a little darker than the plain
// luminance so that light parts (the page, the folder) stay visible on a
// light tool bar. Premultiplied values can be weighted directly: the weights
// sum to one, so alpha still bounds every channel.
void Desaturate(QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = line[x];
      // 77 + 150 + 29 = 256, and 225 / 255 does the darkening: opaque white becomes 225.
      // Premultiplied white at alpha 128 becomes 112, still not above its alpha, as the format
      // demands.
      const int grey = (qRed(c) * 77 + qGreen(c) * 150 + qBlue(c) * 29) * 225 / (256 * 255);
      line[x] = qRgba(grey, grey, grey, qAlpha(c));
    }
  }
}

}  // namespace

QImage ToolImageRaster(int index, int size, bool coloured) {
  QImage image = TransparentImage(size);
  if (index < 0 || index >= kToolImageCount) return image;
  {
    // The painter lives in its own block so that it has finished before the pixels are greyed or
    // the image is returned.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Uses the image's real width, not size, so that a size raised to 1 still gets a scale above
    // zero.
    p.scale(image.width() / kToolGrid, image.height() / kToolGrid);
    switch (index) {
      case 0: DrawOpenFolder(p); break;
      case 1: DrawFloppyDisk(p); break;
      case 2: DrawMagnifier(p, true); break;
      case 3: DrawMagnifier(p, false); break;
      case 4: DrawNewPage(p); break;
      case 5: DrawRedCross(p); break;
    }
  }
  if (!coloured) Desaturate(image);
  return image;
}

// Unlike the raster, a QPixmap needs a running QGuiApplication.
QPixmap ToolImage(int index, int size, bool coloured) {
  return QPixmap::fromImage(ToolImageRaster(index, size, coloured));
}

QIcon ToolIcon(int index) {
  QIcon icon;
  // Normal mode holds a grey image and a coloured one, told apart by size alone: a menu asking for
  // 16 pixels gets the coloured one. The two size constants must therefore stay different.
  icon.addPixmap(ToolImage(index, kToolBarImageSize, false), QIcon::Normal);
  icon.addPixmap(ToolImage(index, kToolBarImageSize, true), QIcon::Active);
  icon.addPixmap(ToolImage(index, kMenuImageSize, true), QIcon::Normal);
  icon.addPixmap(ToolImage(index, kMenuImageSize, true), QIcon::Active);
  return icon;
}

QImage ProgramImage(int size) {
  QImage image = TransparentImage(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(image.width() / kProgramGrid, image.height() / kProgramGrid);

  // A map folded in three panels, zigzag like a leporello.
  const QPointF top[4] = {{4, 14}, {24, 8}, {42, 14}, {60, 8}};
  const QPointF bottom[4] = {{4, 58}, {24, 52}, {42, 58}, {60, 52}};
  QPainterPath sheet;
  sheet.moveTo(top[0]);
  for (int i = 1; i < 4; ++i) sheet.lineTo(top[i]);
  // The bottom edge is walked backwards; from left to right the outline would cross itself.
  for (int i = 3; i >= 0; --i) sheet.lineTo(bottom[i]);
  sheet.closeSubpath();

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(120, 190, 236));  // the sea
  p.drawPath(sheet);
  p.save();
  // The land runs past the sheet, from x 0 to 66, and is cut to it here. The restore below lifts
  // the clip, or the outer half of the sheet's outline would be lost.
  p.setClipPath(sheet);
  QPainterPath land;  // a coast running across the folds
  land.moveTo(0, 30);
  land.cubicTo(12, 20, 18, 34, 28, 28);
  land.cubicTo(36, 22, 40, 40, 50, 36);
  land.cubicTo(56, 33, 60, 40, 66, 38);
  land.lineTo(66, 66);
  land.lineTo(0, 66);
  land.closeSubpath();
  p.setBrush(QColor(124, 190, 96));
  p.drawPath(land);
  p.setBrush(QColor(78, 150, 64));  // a forest
  p.drawEllipse(QPointF(14, 46), 7, 5);
  p.setBrush(QColor(176, 150, 110));  // a mountain
  QPainterPath hill;
  hill.moveTo(36, 50);
  hill.lineTo(44, 38);
  hill.lineTo(52, 50);
  hill.closeSubpath();
  p.drawPath(hill);
  // The folds: the middle panel faces away from the light.
  QPainterPath shade;
  shade.moveTo(top[1]);
  shade.lineTo(top[2]);
  shade.lineTo(bottom[2]);
  shade.lineTo(bottom[1]);
  shade.closeSubpath();
  // Black at alpha 46 darkens whatever lies below by about 18 percent, so the shade must come
  // after the land, forest and mountain.
  p.setBrush(QColor(0, 0, 0, 46));
  p.drawPath(shade);
  p.restore();

  p.setBrush(Qt::NoBrush);
  p.setPen(Outline(QColor(44, 60, 80), 1.6));
  p.drawPath(sheet);
  p.setPen(Outline(QColor(44, 60, 80, 150), 1.0));
  p.drawLine(top[1], bottom[1]);
  p.drawLine(top[2], bottom[2]);

  // The flight: an arc rising from the start and falling onto the target.
  const QPointF from(13, 44), via(28, -6), to(51, 30);
  QPainterPath arc;
  arc.moveTo(from);
  // The control point lies above the picture, but the curve only bends towards it: halfway it is
  // at (30, 15.5), and its highest point is near y 15.
  arc.quadTo(via, to);
  // The wider white stroke leaves a rim of 1.1 units on each side of the red one, which sets the
  // arc off from the map.
  p.setPen(QPen(QColor(255, 255, 255), 5.0, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(arc);
  p.setPen(QPen(QColor(214, 30, 30), 2.8, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(arc);
  // Start point and target ring.
  p.setPen(Outline(QColor(255, 255, 255), 1.5));
  p.setBrush(QColor(214, 30, 30));
  p.drawEllipse(from, 3.2, 3.2);
  p.setPen(Outline(QColor(214, 30, 30), 2.4));
  p.setBrush(QColor(255, 255, 255));
  p.drawEllipse(to, 4.6, 4.6);
  p.setBrush(QColor(214, 30, 30));
  p.setPen(Qt::NoPen);
  p.drawEllipse(to, 1.8, 1.8);
  // Ended by hand because the painter shares the image's scope and would otherwise still be active
  // when the image is returned.
  p.end();
  return image;
}

QPixmap ProgramPicture(int size) { return QPixmap::fromImage(ProgramImage(size)); }

QIcon ProgramIcon() {
  QIcon icon;
  // Each size is drawn afresh from the paths, not scaled from another.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(ProgramPicture(size));
  return icon;
}
