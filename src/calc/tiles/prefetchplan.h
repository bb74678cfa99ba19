#pragma once
#include <cstdint>
#include <limits>
#include <vector>

#include "calc/tiles/tilekey.h"
#include "calc/tiles/tilesource.h"
#include "calc/view/viewpoint.h"

class TZelkmath;

// One tile a motion will draw, and until when.
struct TPlannedTile {
  TTileKey Key;
  // The last moment a frame of the leg draws it, ms from the leg's start;
  // Always for the view the motion comes to rest at.
  int32_t LastMs = Always;
  // The first moment a frame draws it, ms from the leg's start; 0 for the
  // view the motion comes to rest at, wanted before any other.
  int32_t FirstMs = 0;
  static constexpr int32_t Always = std::numeric_limits<int32_t>::max();
  friend bool operator==(const TPlannedTile&, const TPlannedTile&) = default;
};

// What the renderers of a map box draw from: its size and the level rule.
struct TPrefetchBox {
  int Width = 0;        // map box, box pixels
  int Height = 0;       // map box, box pixels
  bool Filter = false;  // "Filter map during zoom": the moving frames take the resting views' level rule
};

// The tiles a flight leg needs, each once, in the order they are wanted: the
// landing view first (the filtered redraw at the end, so the flight lands on
// a sharp map), then the moving frames' tiles by the time they are first
// drawn, sampled every stepMs of the leg's durationMs. Within one view the
// tiles nearest its centre come first. A leg of no duration needs only its
// landing view.
std::vector<TPlannedTile> PlanFlightTiles(const TTileSource& source, const TZelkmath& path, const TViewPoint& target,
                                          int32_t durationMs, const TPrefetchBox& box, int stepMs = 20);

// How the view moves when there is no path to follow.
enum class TMotionAround {
  Drag,     // any direction at the same altitude
  ZoomIn,   // the altitude halves every second about the centre
  ZoomOut,  // the altitude doubles every second about the centre
};

// The ring around view: its tiles and one more tile on every side, at the
// level a moving frame draws and at the resting view's; a held zoom adds
// the views it reaches within the next second. Every tile is wanted for as
// long as the motion lasts.
std::vector<TPlannedTile> PlanAroundView(const TTileSource& source, const TViewPoint& view, const TPrefetchBox& box,
                                         TMotionAround motion);
