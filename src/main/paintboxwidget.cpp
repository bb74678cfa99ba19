#include "main/paintboxwidget.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>

TPaintBoxWidget::TPaintBoxWidget(QWidget* parent) : QWidget(parent) {
  // Every pixel comes from the surface: Qt need not clear behind it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FBox.OnChanged = [this](const platform::TRect& r) {
    if (!r.IsEmpty()) update(QRect(r.Left, r.Top, r.Width(), r.Height()));
  };
}

void TPaintBoxWidget::FillBackground() {
  platform::TBitmap& surface = FBox.Surface();
  const QColor colour = palette().color(QPalette::Window);
  for (int y = 0; y < surface.Height(); ++y) {
    uint8_t* row = surface.ScanLine(y);
    for (int x = 0; x < surface.Width(); ++x) {
      row[3 * x] = static_cast<uint8_t>(colour.blue());
      row[3 * x + 1] = static_cast<uint8_t>(colour.green());
      row[3 * x + 2] = static_cast<uint8_t>(colour.red());
    }
  }
}

void TPaintBoxWidget::paintEvent(QPaintEvent* event) {
  const platform::TBitmap& surface = FBox.Surface();
  if (surface.Empty()) return;
  // Wraps the surface's own rows; valid only while the surface keeps its size.
  const QImage image(surface.Bits(), surface.Width(), surface.Height(), static_cast<qsizetype>(surface.Stride()),
                     QImage::Format_BGR888);
  QPainter painter(this);
  const QRect r = event->rect();
  painter.drawImage(r, image, r);
}

void TPaintBoxWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FBox.SetSize(width(), height());
  FillBackground();
  update();
  if (OnPaint) OnPaint();
}

void TPaintBoxWidget::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton) FLeftPressed = true;
  if (OnMouseDown) OnMouseDown(event->button(), event->modifiers(), p.x(), p.y());
}

void TPaintBoxWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double click is a second press; its flag is of no interest here.
  mousePressEvent(event);
}

void TPaintBoxWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (OnMouseMove) OnMouseMove(event->buttons(), event->modifiers(), p.x(), p.y());
}

void TPaintBoxWidget::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  const bool click = event->button() == Qt::LeftButton && FLeftPressed && rect().contains(p);
  if (event->button() == Qt::LeftButton) FLeftPressed = false;
  if (OnMouseUp) OnMouseUp(event->button(), event->modifiers(), p.x(), p.y());
  if (click && OnClick) OnClick();
}
