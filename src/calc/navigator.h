#pragma once
#include "calc/navigationhost.h"
#include "calc/navigationloops.h"
#include "calc/viewpoint.h"

// The animated transition: moves the window's view along the zoom-and-pan
// path to a target, frame by frame after the tick counter, drawing each frame
// fast and the target filtered at the end.
class TNavigator {
 public:
  // Neither is owned; both outlive the navigator.
  TNavigator(INavigationHost& host, TNavigationLoops& loops) : FHost(host), FLoops(loops) {}

  // Returns when the transition is over: at its target, or at once when the
  // window closes or when a newer transition or continuous zoom started
  // inside one of its pumps has taken the view over (the view then stays
  // where that one left it).
  void NavigateTo(TViewPoint Target);

 private:
  INavigationHost& FHost;
  TNavigationLoops& FLoops;
};
