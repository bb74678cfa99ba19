#pragma once
#include <string>

namespace platform {

// The status line's number format: rounded to at most 7 significant digits
// and at most 2 decimals (an exact half away from zero), fixed notation with
// exactly two decimals while at most 7 integer digits remain, scientific
// notation ("1,234568E7", "1E7") beyond; "INF", "-INF", "NAN"; never "-0".
std::string FormatStatusNumber(double v, char decimalSeparator);

// A slider's label value: position / 10 with exactly one decimal ("1,5").
std::string FormatSliderValue(int position, char decimalSeparator);

// The decimal separator of the user's locale (LC_NUMERIC from the
// environment), '.' when it cannot be told.
char LocaleDecimalSeparator();

}  // namespace platform
