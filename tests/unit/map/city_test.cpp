/*
 * Pins down the text form of a city entry, a name and three whole numbers each closed by a
 * semicolon, in both directions. Tables of lines go through the check, the explanation of a
 * refusal and the parser; tables of names and views go through the composer, whose result must
 * parse back to the same city. The check looks at form only, so a line can pass it and still make
 * the parser throw EGliskoError, for an empty number or one that is too large. Views that would
 * not survive the round trip have to be refused with an exact message.
 */
#include "calc/map/city.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "platform/errors.h"

// GoogleTest finds this through the type of its argument, so it stands beside TCity and not in the
// unnamed namespace below. Failed comparisons then show the fields.
static void PrintTo(const TCity& c, std::ostream* os) {
  *os << "{\"" << c.Name << "\", " << c.X << ", " << c.Y << ", " << c.Altitude << "}";
}

namespace {

using namespace std::string_literals;

// A row has one of three outcomes: rejected, with problem set; accepted but failing in the parser,
// with error set; or accepted and parsed into city.
struct TLineCase {
  std::string line;
  bool accepted;
  TCity city;         // when accepted and parsed without error
  std::string error;  // the parse error of an accepted line, if any
  std::string problem;  // the reason a rejected line is rejected
};

TEST(CityLine, ChecksAndParsesEntries) {
  // Spaces inside a number field are dropped, so "1 200" is 1200, but a tab there rejects the
  // line; spaces in the name are kept. The limit is on the value and not on the digits: 2147483647
  // parses even behind ten zeros, while 2147483648 passes the check and fails in the parser. Rows
  // with a NUL need the s suffix, or the string would end at the NUL.
  const TLineCase cases[] = {
      {"Harbour; 1200; 800; 400;", true, {"Harbour", 1200, 800, 400}, "", ""},
      {"Harbour;1200;800;400;", true, {"Harbour", 1200, 800, 400}, "", ""},
      {"Harbour; 1 200; 800; 400;", true, {"Harbour", 1200, 800, 400}, "", ""},
      {" Harbour ; 1200; 800; 400;", true, {" Harbour ", 1200, 800, 400}, "", ""},
      {"; 10; 20; 30;", true, {"", 10, 20, 30}, "", ""},
      {"Harbour; 1200; 800; 400; a note", true, {"Harbour", 1200, 800, 400}, "", ""},
      {"Harbour; 1200; 800; 400;;;", true, {"Harbour", 1200, 800, 400}, "", ""},
      {"Harbour; 2147483647; 0; 007;", true, {"Harbour", 2147483647, 0, 7}, "", ""},
      {"Harbour; 00000000002147483647; 0; 1;", true, {"Harbour", 2147483647, 0, 1}, "", ""},
      {"Tab\tin name; 1; 2; 3;", true, {"Tab\tin name", 1, 2, 3}, "", ""},
      {"Harbour; 1; 2; 3;\t-x.", true, {"Harbour", 1, 2, 3}, "", ""},
      {"Harbour;;800;400;", true, {}, "'' is not a valid integer value", ""},
      {";;;;", true, {}, "'' is not a valid integer value", ""},
      {"Harbour; 2147483648; 0; 1;", true, {}, "'2147483648' is not a valid integer value", ""},
      {"Harbour; 1; 99999999999999999999; 1;", true, {}, "'99999999999999999999' is not a valid integer value", ""},
      {"Harbour; 1; 2;  ;", true, {}, "'' is not a valid integer value", ""},
      {"Harbour; 1200; 800; 400", false, {}, "", "no fourth \";\""},
      {"Harbour; 1200; 800", false, {}, "", "no third \";\""},
      {"Harbour; 1200", false, {}, "", "no second \";\""},
      {"Harbour; -1200; 800; 400;", false, {}, "", "a sign in a number field"},
      {"Harbour; +1200; 800; 400;", false, {}, "", "a sign in a number field"},
      {"Harbour; 1200.5; 800; 400;", false, {}, "", "a decimal point in a number field"},
      {"Harbour; 12a; 800; 400;", false, {}, "", "a letter or other character in a number field"},
      {"Harbour;\t1200; 800; 400;", false, {}, "", "a tab in a number field"},
      {"Harbour; 1200; 800;\t400;", false, {}, "", "a tab in a number field"},
      {"Harbour 1200 800 400", false, {}, "", "no \";\" at all"},
      {"", false, {}, "", "empty line"},
      {"Har\0bour; 1; 2; 3;"s, false, {}, "", "a NUL byte in the name"},
      {"\0; 1; 2; 3;"s, false, {}, "", "a NUL byte in the name"},
      {"Harbour; 1\0; 2; 3;"s, false, {}, "", "a NUL byte in a number field"},
      {"Harbour; 1; 2; 3;\0rest"s, false, {}, "", "a NUL byte after the fourth \";\""},
      {"Harbour; 1; 2; 3\r;", false, {}, "", "a letter or other character in a number field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    EXPECT_EQ(IsCityLine(c.line), c.accepted);
    // Holds for accepted lines too, whose problem must be empty.
    EXPECT_EQ(CityLineProblem(c.line), c.problem);
    if (!c.accepted) continue;
    if (c.error.empty()) {
      EXPECT_EQ(ParseCityLine(c.line), c.city);
    } else {
      try {
        ParseCityLine(c.line);
        // Reached only when nothing was thrown; without it a parser that accepted the number would
        // pass unnoticed.
        ADD_FAILURE() << "no error";
      } catch (const platform::EGliskoError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

// Parsing does not depend on the check having passed. Fields completed before the stop keep their
// values and the rest stay 0: "A; 5; 6; 7" loses the 7 because no semicolon closes it, and a line
// without semicolons becomes all name.
TEST(CityLine, ParsingARejectedLineStopsAtTheOffendingCharacter) {
  const struct {
    std::string line;
    TCity city;
  } cases[] = {
      {"Harbour; 1200; -800; 400;", {"Harbour", 1200, 0, 0}},
      {"Harbour 1200 800 400", {"Harbour 1200 800 400", 0, 0, 0}},
      {"", {"", 0, 0, 0}},
      {"A; 5; 6; 7", {"A", 5, 6, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCityLine(c.line), c.city) << c.line;
}

TEST(CityCompose, WritesNameAndRoundedView) {
  const struct {
    std::string name;
    TViewPoint view;
    std::string line;
  } cases[] = {
      {"Harbour", {1234.5, 801.7, 300}, "Harbour; 1234; 802; 300;"},
      {"Mill", {1235.5, 0.5, 2.5}, "Mill; 1236; 0; 2;"},
      {"", {-0.5, -0.4, 1}, "; 0; 0; 1;"},
      {" Old Mill\t", {2147483647.4, 7, 640}, " Old Mill\t; 2147483647; 7; 640;"},
      {"Zürich", {88, 4010, 1e-6}, "Zürich; 88; 4010; 0;"},
  };
  for (const auto& c : cases) {
    const std::string line = ComposeCityLine(c.name, c.view);
    EXPECT_EQ(line, c.line);
    // What is composed must come back as the same city.
    ASSERT_TRUE(IsCityLine(line)) << line;
    const TCity city = ParseCityLine(line);
    EXPECT_EQ(city.Name, c.name);
    // nearbyint also takes halves to even in the default rounding mode. For -0.5 it returns
    // negative zero, which compares equal to 0.
    EXPECT_EQ(city.X, std::nearbyint(c.view.X));
    EXPECT_EQ(city.Y, std::nearbyint(c.view.Y));
    EXPECT_EQ(city.Altitude, std::nearbyint(c.view.Altitude));
  }
}

TEST(CityCompose, RefusesWhatCouldNotBeReadBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string left = "The city cannot be stored: the view lies left of or above the image";
  const std::string right = "The city cannot be stored: the view lies too far right of or below the image";
  const struct {
    std::string name;
    TViewPoint view;
    std::string error;
  } cases[] = {
      {"Harbour; North", {1, 2, 3}, "A city name cannot contain \";\""},
      {";", {1, 2, 3}, "A city name cannot contain \";\""},
      {"Two\nlines", {1, 2, 3}, "A city name cannot contain a line break"},
      {"Two\rlines", {1, 2, 3}, "A city name cannot contain a line break"},
      {"Cut\0off"s, {1, 2, 3}, "A city name cannot contain a NUL character"},
      {"West", {-0.6, 2, 3}, left},
      {"North", {1, -1e9, 3}, left},
      {"Far", {2147483647.5, 2, 3}, right},
      {"Far", {1, 1e300, 3}, right},
      {"Far", {inf, 1, 3}, right},
      {"Low", {1, 2, -1}, "The city cannot be stored: the altitude is negative"},
      {"High", {1, 2, 3e9}, "The city cannot be stored: the altitude is too large"},
      {"Lost", {nan, 2, 3}, "The city cannot be stored: the view is not a number"},
      {"Lost", {1, 2, nan}, "The city cannot be stored: the view is not a number"},
  };
  for (const auto& c : cases) {
    try {
      const std::string line = ComposeCityLine(c.name, c.view);
      // Shows the line that should have been refused; the catch below is skipped in that case.
      ADD_FAILURE() << "composed \"" << line << "\"";
    } catch (const platform::EGliskoError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
  }
}

}  // namespace
