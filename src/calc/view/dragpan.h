#pragma once
#include <optional>

#include "calc/view/viewpoint.h"
#include "platform/rect.h"

// Drag to pan: a left press on the map box that then moves further than the
// platform's drag distance grabs the map. From that moment the map pixel
// under the pointer stays under it (DraggedView) until the release. A press
// released without such a move is a plain click.
class TDragPan {
 public:
  // A left press at box pixel p. threshold: how far, in box pixels along
  // both axes together, the pointer may wander before it drags.
  void Press(platform::TPoint p, int threshold);

  // A move to box pixel p with the left button held, the view being current
  // in a box of boxWidth × boxHeight pixels. Nothing until the pointer is
  // further than the threshold from the press; the move that gets there
  // grabs the map point under p in current and gives current back, and every
  // later move the view that keeps that point under p.
  std::optional<TViewPoint> Move(platform::TPoint p, const TViewPoint& current, int boxWidth, int boxHeight);

  // The map is grabbed.
  bool Dragging() const { return FDragging; }

  // The release, or anything else that ends the press; true when it ended a
  // drag.
  bool Release();

 private:
  bool FPressed = false;       // a left press on the box awaits its release
  bool FDragging = false;      // the map is grabbed
  int FThreshold = 0;          // box pixels
  platform::TPoint FPress{};   // where the button went down, box pixels
  platform::TPoint FGrab{};    // where the map was grabbed, box pixels
  TViewPoint FGrabView{};      // the view when it was grabbed, level-0 map pixels
};
