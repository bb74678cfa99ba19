#pragma once
#include <cstdint>

namespace platform {

// Sets the floating-point environment the program relies on: round to nearest
// with ties to even and every exception masked, so a division by zero yields
// an infinity instead of a trap. Called once at start-up.
void SetFloatingPointMode();

// Rounds to the nearest integer, an exact half to the even neighbour.
// Converting a value that has no 32-bit result is undefined in C++, so this
// saturates instead: NaN gives 0, values below -2147483648 give -2147483648 and
// values above 2147483647 give 2147483647.
int32_t Round(double v);
int32_t Round(long double v);

// As Round, into 64 bits (NaN gives 0, out-of-range saturates).
int64_t Round64(double v);

// The largest integer not above v, saturated like Round (NaN gives 0).
int32_t Floor(double v);

}  // namespace platform
