#pragma once
#include <cstdint>

namespace platform {

// How the program keeps its numbers exact: the same view gives the same
// pixels, the same path the same frames, in the window, in glisko-render and
// in the tests, on every machine and whichever kernel or thread computes them.
// Every file whose results must be exact refers here.
//
// 1. Rounding. Round is to nearest with ties to even, applied only where the
//    program's rules round (a view rectangle, a frame, a duration, a stored
//    city), each value rounded from the unrounded inputs, never from another
//    rounded value. Floor is named where a rule floors. Conversions saturate
//    (below), so no absurd view reaches an undefined conversion.
// 2. Order of operations. An expression that must be exact is evaluated in
//    the order it is written, in one place, with a comment; products are never
//    regrouped or fused: the build passes -ffp-contract=off, so no fused
//    multiply-add is formed behind the code's back.
// 3. Precision. The path (TZelkmath) and the flight timing compute in long
//    double (64-bit significand on x86) and store doubles; everything else in
//    doubles. The control words set by SetFloatingPointMode make that true.
// 4. Integer pixels. The stretch and the pyramid's halving compute in
//    integers only; the bilinear blend in doubles with one rounding per byte.
// 5. Fast variants. Vector kernels and the helper thread compute the same
//    operations in the same order as the plain loop (rows are independent, so
//    how they are shared out does not matter); a test compares each fast
//    variant with the plain one byte for byte, and the plain form is what is
//    compiled where the vector code cannot be (platform/processor.h).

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
