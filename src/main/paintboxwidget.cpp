#include "main/paintboxwidget.h"

#include <QGestureEvent>
#include <QImage>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <cmath>

#include "platform/pixelrow.h"

TPaintBoxWidget::TPaintBoxWidget(QWidget* parent) : QWidget(parent) {
  // Every pixel comes from the surface: Qt need not clear behind it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FBox.OnChanged = [this](const platform::TRect& r) {
    if (!r.IsEmpty()) update(WidgetRect(QRect(r.Left, r.Top, r.Width(), r.Height())));
  };
}

platform::TPoint TPaintBoxWidget::BoxPoint(const QPointF& logical) const {
  // The device pixel that holds the point; positions on scaled screens come
  // with fractions.
  return {static_cast<int>(std::floor(logical.x() * FRatio)), static_cast<int>(std::floor(logical.y() * FRatio))};
}

QRect TPaintBoxWidget::BoxRect(const QRect& logical) const {
  const QRectF r(logical.x() * FRatio, logical.y() * FRatio, logical.width() * FRatio, logical.height() * FRatio);
  return r.toAlignedRect() & QRect(0, 0, FBox.Width(), FBox.Height());
}

QRect TPaintBoxWidget::WidgetRect(const QRect& box) const {
  const QRectF r(box.x() / FRatio, box.y() / FRatio, box.width() / FRatio, box.height() / FRatio);
  return r.toAlignedRect();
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
  const QRect r = BoxRect(event->rect());
  if (r.isEmpty()) return;
  QPainter painter(this);
  if (PaintIntoWindowImage(painter, r)) return;
  if (FShown.size() != QSize(surface.Width(), surface.Height())) {
    FShown = QImage(surface.Width(), surface.Height(), QImage::Format_RGB32);
    FShown.setDevicePixelRatio(FRatio);
  }
  for (int y = r.top(); y <= r.bottom(); ++y)
    platform::BgrToXrgb(surface.ScanLine(y) + 3 * r.left(), reinterpret_cast<uint32_t*>(FShown.scanLine(y)) + r.left(),
                        r.width());
  const QRectF target(r.x() / FRatio, r.y() / FRatio, r.width() / FRatio, r.height() / FRatio);
  painter.drawImage(target, FShown, QRectF(r));
}

bool TPaintBoxWidget::PaintIntoWindowImage(QPainter& painter, const QRect& r) {
  // Only where Qt paints the window into a 32-bit image at the surface's
  // ratio, with this widget merely shifted by whole pixels: then the pixels
  // go straight into their place, one box pixel on one image pixel, saving
  // the copy through FShown.
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return false;
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return false;
  auto* window = static_cast<QImage*>(device);
  const QImage::Format format = window->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_ARGB32)
    return false;
  const QTransform t = painter.deviceTransform();
  if (t.type() > QTransform::TxScale || t.m11() != FRatio || t.m22() != FRatio) return false;
  const QPoint offset(qRound(t.dx()), qRound(t.dy()));  // box pixels to window-image pixels
  if (QPointF(offset) != QPointF(t.dx(), t.dy())) return false;
  // What Qt would let this paint event touch: the event's part of the box
  // less whatever covers it (a splitter's rubber band, say).
  QRegion allowed(r.translated(offset));
  const QRegion clip = engine->systemClip();
  if (!clip.isEmpty()) allowed &= clip;
  allowed &= window->rect();
  const platform::TBitmap& surface = FBox.Surface();
  for (const QRect& part : allowed)
    for (int y = part.top(); y <= part.bottom(); ++y)
      platform::BgrToXrgb(surface.ScanLine(y - offset.y()) + 3 * (part.left() - offset.x()),
                          reinterpret_cast<uint32_t*>(window->scanLine(y)) + part.left(), part.width());
  return true;
}

bool TPaintBoxWidget::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture && OnPinch) {
    const auto* gesture = static_cast<QNativeGestureEvent*>(event);
    const QPointF at = gesture->position() * FRatio;
    switch (gesture->gestureType()) {
      case Qt::ZoomNativeGesture:
        // The system gives the change of magnification since its last event.
        OnPinch(1 + gesture->value(), at.x(), at.y());
        return true;
      case Qt::EndNativeGesture:
        if (OnPinchEnd) OnPinchEnd();
        return true;
      default:
        break;
    }
  }
  if (event->type() == QEvent::Gesture && OnPinch) {
    auto* gestures = static_cast<QGestureEvent*>(event);
    if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
      gestures->accept(pinch);
      const QPointF at = mapFromGlobal(pinch->centerPoint()) * FRatio;
      if (pinch->state() == Qt::GestureStarted || pinch->state() == Qt::GestureUpdated) {
        OnPinch(pinch->scaleFactor(), at.x(), at.y());
      } else if (OnPinchEnd) {
        OnPinchEnd();
      }
      return true;
    }
  }
  return QWidget::event(event);
}

void TPaintBoxWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Resurface();
}

void TPaintBoxWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Moved to a screen of another ratio: the surface follows it.
  if (event->type() == QEvent::ScreenChangeInternal && devicePixelRatioF() != FRatio) Resurface();
}

void TPaintBoxWidget::Resurface() {
  FRatio = devicePixelRatioF();
  // Fractional ratios round to whole device pixels.
  FBox.SetSize(static_cast<int>(std::lround(width() * FRatio)), static_cast<int>(std::lround(height() * FRatio)));
  FShown = QImage();
  FillBackground();
  update();
  if (OnPaint) OnPaint();
}

void TPaintBoxWidget::mousePressEvent(QMouseEvent* event) {
  const platform::TPoint p = BoxPoint(event->position());
  if (event->button() == Qt::LeftButton) FLeftPressed = true;
  if (OnMouseDown) OnMouseDown(event->button(), event->modifiers(), p.X, p.Y);
}

void TPaintBoxWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double click is a second press; its flag is of no interest here.
  mousePressEvent(event);
}

void TPaintBoxWidget::mouseMoveEvent(QMouseEvent* event) {
  const platform::TPoint p = BoxPoint(event->position());
  if (OnMouseMove) OnMouseMove(event->buttons(), event->modifiers(), p.X, p.Y);
}

void TPaintBoxWidget::mouseReleaseEvent(QMouseEvent* event) {
  const platform::TPoint p = BoxPoint(event->position());
  const bool click = event->button() == Qt::LeftButton && FLeftPressed && rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) FLeftPressed = false;
  if (OnMouseUp) OnMouseUp(event->button(), event->modifiers(), p.X, p.Y);
  if (click && OnClick) OnClick();
}
