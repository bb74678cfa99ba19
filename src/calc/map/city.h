#pragma once
#include <cstdint>
#include <string>

#include "calc/view/viewpoint.h"

// A city entry parsed from its line of text: "Name; X; Y; Altitude;" with an
// optional rest after the fourth ";" that belongs to the line but not to the
// record.
struct TCity {
  std::string Name;      // every character before the first ";"
  int32_t X = 0;         // level-0 map pixels, view centre
  int32_t Y = 0;         // level-0 map pixels, view centre
  int32_t Altitude = 0;  // level-0 pixels across the map box's shorter side

  // The view the city names.
  TViewPoint View() const { return TViewPoint{double(X), double(Y), double(Altitude)}; }
  friend bool operator==(const TCity&, const TCity&) = default;
};

// True when the line is a well-formed city entry: a name without ";", then
// three fields of digits and spaces only, each closed by ";". Never fails.
bool IsCityLine(const std::string& line);

// Why IsCityLine rejects the line ("empty line", "no fourth \";\"", "a sign in
// a number field", ...), or "" when it accepts it.
std::string CityLineProblem(const std::string& line);

// The record of a line IsCityLine accepts. Throws platform::EGliskoError
// "'%s' is not a valid integer value" for the first number field that is empty
// or above 2147483647. On a line IsCityLine rejects it stops at the offending
// character and leaves the later fields 0.
TCity ParseCityLine(const std::string& line);

// The entry stored for a city added at `view`: "Name; X; Y; Altitude;" with
// each number rounded to the nearest integer, ties to even. Throws
// platform::EGliskoError when the line could not be read back as the same
// city: a name holding ";", a line break or a NUL, or a view whose rounded
// numbers fall outside 0..2147483647 (a centre left of or above the image).
std::string ComposeCityLine(const std::string& name, const TViewPoint& view);
