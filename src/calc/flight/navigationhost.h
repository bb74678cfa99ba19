#pragma once
#include <cstdint>
#include <string>

#include "calc/view/viewmath.h"
#include "calc/view/viewpoint.h"

class TZelkmath;

// What the animated transition and the continuous zoom need from the main
// window. The window implements it; both loops call it from inside the
// window's own handlers, on the one user-interface thread.
//
// Event pumping and re-entrancy. PumpWithStatus and Pump dispatch every
// event already queued before they return, so any of the window's handlers
// can run inside them, nested in the loop that pumped:
// - A click on the map or the overview, a city choice, a zoom command, a key
//   or a wheel notch starts a newer transition; a zoom button starts the
//   continuous zoom. The newest loop owns the view (TNavigationLoops): an
//   outer loop back from its pump that is no longer Current returns without
//   drawing or moving the view again.
// - A repaint draws FView as it is at that moment; the lens draws over the map
//   box until the next frame or repaint.
// - Opening a file replaces the pyramid: its size and pixels after a pump
//   may differ from before, so nothing read from it (a level, the image size,
//   the altitude limits) is kept across a pump; the host's methods read it
//   afresh on every call.
// - A close request while a loop runs is deferred: Closing() turns true at
//   once and the pyramid stays until the outermost loop has returned. Every
//   loop returns as soon as it sees Closing() after a pump. A close outside
//   any loop releases the pyramid at once, so a handler that pumps outside
//   the loops (opening) checks Closing() after its pump before touching it.
// - A slider moved inside a pump changes the next transition, not this one.
// No host method is called from any thread but the user-interface thread.
class INavigationHost {
 public:
  virtual ~INavigationHost() = default;

  // FView, read and written frame by frame.
  virtual TViewPoint View() const = 0;
  virtual void SetView(const TViewPoint& view) = 0;

  // Slider positions, 1 to 50; a transition reads them once, at its start.
  virtual int RhoPosition() const = 0;
  virtual int SpeedPosition() const = 0;
  // Whether "Filter map during zoom" is ticked; read for every frame.
  virtual bool ZoomFilterChecked() const = 0;
  // The altitudes the continuous zoom keeps to (AltitudeLimits of the image
  // and the map box); read for every frame.
  virtual TAltitudeRange AltitudeRange() const = 0;

  // A frame of a move: view drawn fast onto the map box (PaintViewFast),
  // smoothed when filter is true.
  virtual void ShowFrame(const TViewPoint& view, bool filter) = 0;
  // The red frame on the overview follows view: FViewFrame := DrawViewFrame(
  // OverviewPaintBox, FViewFrame, view, map box width, map box height).
  virtual void MoveOverviewFrame(const TViewPoint& view) = 0;
  // The move is over: FView redrawn exactly, filtered (MapPaintBoxPaint).
  virtual void ShowAtRest() = 0;

  // Writes the status line for FView and status (ShowStatus), then pumps
  // pending events once.
  virtual void PumpWithStatus(const std::string& status) = 0;
  // Pumps pending events once, writing nothing (ProcessMessages).
  virtual void Pump() = 0;
  // True once a close request has been accepted; the loops end at once when
  // they see it after a pump.
  virtual bool Closing() const = 0;

  // Timer1, whose ticks run the continuous zoom: on with this interval in
  // milliseconds (re-armed if it was on), or off. The zoom loop owns the
  // interval and calls this only when the state or the interval changes;
  // the window applies it and reads nothing back.
  virtual void SetZoomTimer(bool enabled, int intervalMs) = 0;

  // What lies ahead, for a window that fetches a remote map's tiles before
  // the frames draw them; nothing by default. A flight leg's whole path is
  // known before its first frame: FlightLeg gives it (path from the view at
  // the leg's start to target, drawn over durationMs; 0 when the view jumps
  // there), before the leg's first pump. FlightAt tells how far the leg's
  // clock is before each frame; FlightLanded comes once when the flight is
  // over at its target (not when a zoom took the view over or the window
  // closes). ZoomAt comes before each frame of a held zoom.
  virtual void FlightLeg(const TZelkmath& path, const TViewPoint& target, int32_t durationMs) {
    (void)path, (void)target, (void)durationMs;
  }
  virtual void FlightAt(int32_t elapsedMs) { (void)elapsedMs; }
  virtual void FlightLanded() {}
  virtual void ZoomAt(const TViewPoint& view, bool zoomIn) { (void)view, (void)zoomIn; }
};
