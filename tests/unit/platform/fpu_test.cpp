/*
 * Pins down how floating-point values become integers: ties go to the even neighbour, values out
 * of range stop at the nearest limit, and NaN gives 0. The last test changes the floating-point
 * mode and then repeats two ties, because the mode must not disturb the rounding.
 */
#include "platform/fpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Round, TiesGoToTheEvenNeighbour) {
  struct Case {
    double value;
    int32_t expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 0.49999999999999994 is the largest double below 0.5; adding 0.5 and cutting off the fraction
  // would wrongly give 1.
  const Case cases[] = {
      {0.5, 0},          {1.5, 2},         {2.5, 2},          {-0.5, 0},       {-1.5, -2},
      {-2.5, -2},        {354.08, 354},    {1234.5, 1234},    {801.7, 802},    {0.49999999999999994, 0},
      {2147483646.5, 2147483646},          {2147483647.4, 2147483647},
      // Out of range and NaN saturate instead of being undefined.
      {2147483648.0, 2147483647},          {1e300, 2147483647}, {inf, 2147483647},
      {-2147483649.0, -2147483647 - 1},    {-inf, -2147483647 - 1}, {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::Round(c.value), c.expected) << c.value;
}

TEST(Round, ExtendedAndWideVariantsAgree) {
  EXPECT_EQ(platform::Round(2.5L), 2);
  EXPECT_EQ(platform::Round(3.5L), 4);
  // A tie beyond the 32-bit range: the even neighbour is 4294967296, not 4294967297.
  EXPECT_EQ(platform::Round64(4294967296.5), 4294967296LL);
  EXPECT_EQ(platform::Round64(std::nan("")), 0);
}

TEST(Floor, RoundsDownAndSaturates) {
  EXPECT_EQ(platform::Floor(1.9), 1);
  EXPECT_EQ(platform::Floor(-0.1), -1);
  EXPECT_EQ(platform::Floor(-2.0), -2);
  EXPECT_EQ(platform::Floor(1e20), 2147483647);
  EXPECT_EQ(platform::Floor(std::nan("")), 0);
}

TEST(FloatingPointMode, MasksTrapsSoDivisionByZeroGivesInfinity) {
  platform::SetFloatingPointMode();
  // Volatile keeps the compiler from working out the divisions itself, so they run under the mode
  // just set.
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isinf(1.0 / zero));
  EXPECT_TRUE(std::isnan(zero / zero));
  // Still rounding to nearest, ties to even, after the mode is set.
  EXPECT_EQ(platform::Round(0.5), 0);
  EXPECT_EQ(platform::Round(1.5), 2);
}

}  // namespace
