#pragma once
#include <cstdint>

#include "calc/flight/navigationhost.h"
#include "calc/flight/navigationloops.h"

// The continuous zoom while a zoom button of the tool bar is held: the press
// switches Timer1 on, its first tick runs a loop that halves (in) or doubles
// (out) the altitude every second about the centre, drawing fast frames, until
// the release switches the timer off and draws the view filtered.
class TZoomLoop {
 public:
  // Timer1's tag.
  enum TDirection : int32_t { ZoomInTag = 0, ZoomOutTag = 1 };

  static constexpr int IdleInterval = 100;         // ms from a press to the first tick
  static constexpr int LoopInterval = 1000000;     // ms; keeps the timer quiet while the loop runs

  // Neither is owned; both outlive the loop.
  TZoomLoop(INavigationHost& host, TNavigationLoops& loops) : FHost(host), FLoops(loops) {}

  // ToolButton5MouseDown / ToolButton6MouseDown.
  void Press(TDirection direction);
  // ToolButton5MouseUp / ToolButton6MouseUp.
  void Release();
  // Timer1Timer: returns when the button is released or the window closes.
  void Tick();

  bool TimerEnabled() const { return FTimerEnabled; }
  int TimerInterval() const { return FTimerInterval; }
  TDirection Tag() const { return FTag; }

 private:
  void SetTimerInterval(int ms);

  INavigationHost& FHost;
  TNavigationLoops& FLoops;
  bool FTimerEnabled = false;        // Timer1 on; the loop runs while it is
  int FTimerInterval = IdleInterval;  // Timer1's interval while it is on, ms; its one owner
  TDirection FTag = ZoomInTag;       // read anew at every pass
};
