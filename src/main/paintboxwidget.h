#pragma once
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <functional>

#include "platform/paintbox.h"

// Shows a platform paint box on screen. The renderers draw into the box's
// surface; every change they report repaints that part of the widget from
// the surface, through a 32-bit copy of that part: Qt draws 24-bit pixels
// onto a window about ten times slower than it copies 32-bit ones, and a
// flight repaints the whole box every frame. The surface follows the widget's
// size, and each resize runs the paint handler so that the new surface is
// drawn at once.
//
// The surface is in device pixels: on a screen scaled by a device pixel ratio
// r, a widget of W x H (Qt's logical pixels) holds Round(r W) x Round(r H)
// pixels, each shown on one pixel of the screen, so maps stay sharp. Box
// pixels everywhere below (the callbacks' positions, OnChanged, the
// renderers) are these device pixels; at a ratio of 1 they are the widget's.
class TPaintBoxWidget : public QWidget {
  Q_OBJECT

 public:
  explicit TPaintBoxWidget(QWidget* parent = nullptr);

  platform::TPaintBox& Box() { return FBox; }
  const platform::TPaintBox& Box() const { return FBox; }

  // Draws the whole surface anew; run after every resize. Whoever sets it
  // guards it against errors.
  std::function<void()> OnPaint;
  // The device pixel ratio the surface is made for.
  double Ratio() const { return FRatio; }
  // The box pixel under a position in the widget's own (logical)
  // coordinates.
  platform::TPoint BoxPoint(const QPointF& logical) const;

  // Mouse presses, moves and releases, in box pixels.
  std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)> OnMouseDown;
  std::function<void(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y)> OnMouseMove;
  std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)> OnMouseUp;
  // A left press and release inside the box.
  std::function<void()> OnClick;
  // A pinch over the box, from a touchpad (the system's zoom gesture) or a
  // touch screen (once grabbed with grabGesture(Qt::PinchGesture)): the
  // spread since the last call (above 1: the fingers moved apart) and where
  // the fingers are, in continuous box pixels; then its end.
  std::function<void(double factor, double x, double y)> OnPinch;
  std::function<void()> OnPinchEnd;

  // What shows where nothing has been drawn: the background of the panel
  // behind the box. Also wipes a picture that is no longer the box's.
  void FillBackground();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Writes the part r of the surface straight into the window's image when
  // the painter draws into one that takes it; false when it does not.
  bool PaintIntoWindowImage(QPainter& painter, const QRect& r);
  // Sizes the surface for the widget's size and ratio and runs OnPaint.
  void Resurface();
  // The box pixels that a part of the widget shows, and the reverse.
  QRect BoxRect(const QRect& logical) const;
  QRect WidgetRect(const QRect& box) const;

  platform::TPaintBox FBox;   // box pixels, owned; sized like the widget
  QImage FShown;              // box pixels, RGB32; the surface's repainted parts, where the window is no 32-bit image
  bool FLeftPressed = false;  // a left press inside the box awaits its release
  double FRatio = 1;          // device pixels per widget pixel that the surface was made for
};
