#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "actionschedule.h"
#include "calc/flight/navigationhost.h"
#include "platform/tickcount.h"

// A window stand-in for the transition and the continuous zoom: it records
// every call with the clock at that moment, advances the hand-stepped clock at
// every pump (the time a frame and its events take) and runs the actions
// scheduled for that time inside the pump, as the window's nested handlers
// would run.
class TFakeNavigationHost : public INavigationHost {
 public:
  // Each kind is named after the window's method the call runs.
  enum TKind { SetViewCall, PaintViewFastCall, DrawViewFrameCall, MapPaintBoxPaintCall, ShowStatusCall,
               ProcessMessagesCall, SetZoomTimerCall };
  struct TCall {
    TKind Kind;
    uint32_t Time;      // ms on the clock when called
    TViewPoint View;    // the view passed, or FView at the call; level-0 map pixels
    std::string Text;   // ShowStatus text
    bool Flag = false;  // PaintViewFast filter, SetZoomTimer enabled
    int Interval = 0;   // SetZoomTimer interval, ms
  };

  explicit TFakeNavigationHost(platform::TManualClock& clock) : FClock(clock) {}

  // Runs action inside the first pump that finds the clock at or past atMs.
  void At(uint32_t atMs, std::function<void()> action) { FSchedule.At(atMs, std::move(action)); }

  std::vector<TCall> CallsOf(TKind kind) const {
    std::vector<TCall> result;
    for (const auto& c : Calls)
      if (c.Kind == kind) result.push_back(c);
    return result;
  }
  std::string LastStatus() const {
    const auto statuses = CallsOf(ShowStatusCall);
    return statuses.empty() ? std::string() : statuses.back().Text;
  }

  TViewPoint View() const override { return FView; }
  void SetView(const TViewPoint& view) override {
    FView = view;
    Record(SetViewCall, view);
  }
  int RhoPosition() const override { return Rho; }
  int SpeedPosition() const override { return Speed; }
  bool ZoomFilterChecked() const override { return Filter; }
  TAltitudeRange AltitudeRange() const override { return Range; }
  void ShowFrame(const TViewPoint& view, bool filter) override { Record(PaintViewFastCall, view).Flag = filter; }
  void MoveOverviewFrame(const TViewPoint& view) override { Record(DrawViewFrameCall, view); }
  void ShowAtRest() override { Record(MapPaintBoxPaintCall, FView); }
  void PumpWithStatus(const std::string& status) override {
    Record(ShowStatusCall, FView).Text = status;
    RunPump();
  }
  void Pump() override {
    Record(ProcessMessagesCall, FView);
    RunPump();
  }
  bool Closing() const override { return FClosing; }
  void FlightLeg(const TZelkmath&, const TViewPoint& target, int32_t durationMs) override {
    Ahead.push_back({TAheadCall::Leg, FClock.Now(), target, durationMs, false});
  }
  void FlightAt(int32_t elapsedMs) override { Ahead.push_back({TAheadCall::At, FClock.Now(), FView, elapsedMs, false}); }
  void FlightLanded() override { Ahead.push_back({TAheadCall::Landed, FClock.Now(), FView, 0, false}); }
  void ZoomAt(const TViewPoint& view, bool zoomIn) override {
    Ahead.push_back({TAheadCall::Zoom, FClock.Now(), view, 0, zoomIn});
  }
  void SetZoomTimer(bool enabled, int intervalMs) override {
    auto& call = Record(SetZoomTimerCall, FView);
    call.Flag = enabled;
    call.Interval = intervalMs;
  }

  TViewPoint FView{0, 0, 300};  // level-0 map pixels, as the window's
  int Rho = 15;
  int Speed = 10;
  bool Filter = true;
  TAltitudeRange Range;
  bool FClosing = false;
  uint32_t StepMs = 10;  // clock advance per pump
  int Pumps = 0;
  int PumpLimit = 1000000;
  std::vector<TCall> Calls;
  // What the loops told of the motion ahead, apart from Calls so that the
  // tests of drawing see only what draws.
  struct TAheadCall {
    enum TKind { Leg, At, Landed, Zoom } Kind;
    uint32_t Time;     // ms on the clock when called
    TViewPoint View;   // Leg: its target; Zoom: the view; else FView; level-0 map pixels
    int32_t Ms;        // Leg: its duration; At: the elapsed time
    bool ZoomIn;       // Zoom
  };
  std::vector<TAheadCall> Ahead;

 private:
  TCall& Record(TKind kind, const TViewPoint& view) {
    Calls.push_back(TCall{kind, FClock.Now(), view, {}, false, 0});
    return Calls.back();
  }
  void RunPump() {
    // A loop that misses its end would otherwise hang the test run.
    if (++Pumps > PumpLimit) throw std::runtime_error("the loop did not end");
    FClock.Advance(StepMs);
    FSchedule.RunDue(FClock);  // may pump again, nested
  }

  platform::TManualClock& FClock;
  TActionSchedule FSchedule;
};
