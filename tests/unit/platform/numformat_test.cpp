/*
 * Compares number texts with fixed tables, with the decimal separator passed in by the caller.
 * Status numbers are rounded twice, first to seven digits and then to two decimals.
 */
#include "platform/numformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct StatusCase {
  double value;
  const char* comma;
};

TEST(StatusNumberFormat, RoundsToSevenDigitsAndTwoDecimals) {
  const double inf = std::numeric_limits<double>::infinity();
  // 123456.789 becomes 123456.8 at seven digits, hence "123456,80". 9999999.5 rounds up to an
  // eighth digit and so switches to "1E7". 0.125 is an exact tie and goes up, while the double
  // nearest 0.995 lies just below the tie and gives "0,99".
  const StatusCase cases[] = {
      {300, "300,00"},           {-12.5, "-12,50"},        {-0.004, "0,00"},
      {0.005, "0,01"},           {0.125, "0,13"},          {0.004, "0,00"},
      {123456.789, "123456,80"}, {1234567.891, "1234568,00"}, {12345678, "1,234568E7"},
      {10000000, "1E7"},         {9999999.5, "1E7"},       {9999999.4, "9999999,00"},
      {-12345678, "-1,234568E7"}, {1234.5, "1234,50"},     {987, "987,00"},
      {0, "0,00"},               {-0.0, "0,00"},           {inf, "INF"},
      {-inf, "-INF"},            {std::nan(""), "NAN"},    {1e300, "1E300"},
      {0.995, "0,99"},           {0.9951, "1,00"},         {99.995, "100,00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FormatStatusNumber(c.value, ','), c.comma) << c.value;
  }
  EXPECT_EQ(platform::FormatStatusNumber(123456.789, '.'), "123456.80");
}

TEST(SliderLabelFormat, WritesEveryPositionExactly) {
  EXPECT_EQ(platform::FormatSliderValue(15, ','), "1,5");
  EXPECT_EQ(platform::FormatSliderValue(15, '.'), "1.5");
  EXPECT_EQ(platform::FormatSliderValue(1, ','), "0,1");
  EXPECT_EQ(platform::FormatSliderValue(50, ','), "5,0");
  // Positions are tenths, so integer division and remainder give the expected text without any
  // rounding.
  for (int p = 1; p <= 50; ++p) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%d.%d", p / 10, p % 10);
    EXPECT_EQ(platform::FormatSliderValue(p, '.'), expected);
  }
}

}  // namespace
