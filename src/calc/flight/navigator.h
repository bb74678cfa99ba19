#pragma once
#include <optional>

#include "calc/flight/navigationhost.h"
#include "calc/flight/navigationloops.h"
#include "calc/view/viewpoint.h"

// The animated transition: moves the window's view along the zoom-and-pan
// path to a target, frame by frame after the tick counter, drawing each frame
// fast and the target filtered at the end.
//
// Flights never nest: a move asked for from inside a pump of the running
// flight (a held key's repeats, a burst of wheel notches, a second click)
// replaces that flight's target and returns at once; the flight goes on from
// where the view is then, with a new path, its own clock and the sliders read
// anew. Only a continuous zoom that took the view over can have a flight
// started inside it, so the stack holds at most a flight, a zoom and a flight
// whatever the input.
class TNavigator {
 public:
  // Neither is owned; both outlive the navigator.
  TNavigator(INavigationHost& host, TNavigationLoops& loops) : FHost(host), FLoops(loops) {}

  // Flies to Target, or hands it to the running flight. Returns when the
  // flight is over: at its last target, or at once when the window closes or
  // when a continuous zoom started inside one of its pumps has taken the view
  // over (the view then stays where the zoom left it).
  void NavigateTo(TViewPoint Target);

  // The target of the flight that owns the view now; none when no flight
  // runs or a zoom has taken the view over.
  std::optional<TViewPoint> RunningTarget() const;

 private:
  struct TRun;
  // One leg after another until no newer target came in; false when the
  // flight must end where it is (closing, or superseded by a zoom).
  bool Fly(TRun& run);

  INavigationHost& FHost;
  TNavigationLoops& FLoops;
  TRun* FRun = nullptr;  // the innermost flight on the stack; lives in its NavigateTo
};
