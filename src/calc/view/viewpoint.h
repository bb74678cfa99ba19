#pragma once

// A view of the map: the level-0 map point at the centre of the map box and the
// number of level-0 pixels spanned by the box's shorter side.
struct TViewPoint {
  double X = 0;         // level-0 map pixels, to the right
  double Y = 0;         // level-0 map pixels, downwards
  double Altitude = 0;  // level-0 pixels across the map box's shorter side
  friend bool operator==(const TViewPoint&, const TViewPoint&) = default;
};
