/*
 * Tracks one press from button down to grab to release. Moves after the grab start from the view
 * stored then, not the previous result, so rounding does not add up.
 */
#include "calc/view/dragpan.h"

#include <cstdlib>

#include "calc/view/viewmath.h"

void TDragPan::Press(platform::TPoint p, int threshold) {
  FPressed = true;
  FDragging = false;
  FThreshold = threshold;
  FPress = p;
}

std::optional<TViewPoint> TDragPan::Move(platform::TPoint p, const TViewPoint& current, int boxWidth, int boxHeight) {
  if (!FPressed) return std::nullopt;
  if (!FDragging) {
    // Measured as Qt measures its own drags; 64 bits for pointers far outside.
    const long long way = std::llabs(static_cast<long long>(p.X) - FPress.X) + std::llabs(static_cast<long long>(p.Y) - FPress.Y);
    // With a threshold of 4, 2 right and 2 down is still a click.
    if (way <= FThreshold) return std::nullopt;
    FDragging = true;
    FGrab = p;
    FGrabView = current;
    return current;
  }
  return DraggedView(FGrabView, FGrab, p, boxWidth, boxHeight);
}

bool TDragPan::Release() {
  const bool dragged = FDragging;
  FPressed = false;
  FDragging = false;
  return dragged;
}
