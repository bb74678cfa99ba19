#pragma once
#include <optional>

#include "calc/flight/navigationhost.h"
#include "calc/flight/navigationloops.h"
#include "calc/view/viewpoint.h"

// A pinch on a touchpad or a touch screen: a continuous zoom about the
// fingers, drawn with fast frames as the continuous zoom of a held button is,
// ending with the filtered view and "Ready". The view follows the whole
// pinch from its start, not a product of frames: at every step it is the
// start view zoomed by the scale gathered so far, with the map point that
// was under the fingers at the start under them now (so moving the fingers
// also moves the map). Like a drag, the pinch lives across events and owns
// the view while it lasts: it supersedes a running flight, and a newer
// flight (a key, the wheel, a city) ends it.
class TPinchZoom {
 public:
  // Neither is owned; both outlive the pinch.
  TPinchZoom(INavigationHost& host, TNavigationLoops& loops) : FHost(host), FLoops(loops) {}

  // The fingers touch at box position (x, y) (continuous box pixels).
  void Begin(double x, double y);
  // The fingers moved to (x, y) and spread by factor since the last update
  // (above 1: apart, zooming in), in a boxWidth × boxHeight map box. A
  // factor that is not a positive number is ignored. Begins the pinch if
  // it has not begun.
  void Update(double factor, double x, double y, int boxWidth, int boxHeight);
  // The fingers left: the view at rest, filtered, and "Ready".
  void End();

  // The window closes: the pinch ends without drawing.
  void Abandon() {
    FEntry.reset();
    FSuperseded = false;
  }

  bool Active() const { return FEntry.has_value(); }

 private:
  INavigationHost& FHost;
  TNavigationLoops& FLoops;
  std::optional<TNavigationLoops::TEntry> FEntry;  // while the pinch owns the view
  TViewPoint FStart;           // the view at the start, level-0 map pixels
  double FStartX = 0;          // where the fingers began, continuous box pixels
  double FStartY = 0;
  double FScale = 1;           // the spread gathered since the start
  bool FSuperseded = false;    // a newer flight took the view over; the rest of this pinch is ignored
};
