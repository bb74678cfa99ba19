#include "calc/map/city.h"

#include <cmath>
#include <cstdint>

#include "platform/errors.h"
#include "platform/fpu.h"

namespace {

enum class TState { Name, X, Y, Altitude, Complete };

enum class TProblem {
  None,
  Empty,
  NoSemicolon,
  NoSecond,
  NoThird,
  NoFourth,
  NulInName,
  NulInNumber,
  NulInRest,
  Sign,
  DecimalPoint,
  Tab,
  OtherCharacter,
};

TState NextState(TState state) {
  switch (state) {
    case TState::X: return TState::Y;
    case TState::Y: return TState::Altitude;
    default: return TState::Complete;
  }
}

// What one pass of the entry grammar finds in a line: the fields read up to
// the point where the line ends or breaks the grammar, and why it broke it.
struct TScan {
  TProblem Problem = TProblem::None;
  std::string Name;
  std::string Digits[3];  // the digits of each number field closed by ";", spaces dropped
  int Closed = 0;         // number fields closed by ";" (0 to 3)
};

// The entry grammar as a machine over the line and its terminating NUL (one
// position past the end, so a line ending in its fourth ";" is complete). An
// embedded NUL acts as the terminator, as it would in a C string; one in the
// rest is refused too, since the line could never be saved as it was read.
TScan Scan(const std::string& line) {
  TScan scan;
  if (line.empty()) {
    scan.Problem = TProblem::Empty;
    return scan;
  }
  TState state = TState::Name;
  for (size_t i = 0; i <= line.size(); ++i) {
    const char c = i < line.size() ? line[i] : '\0';
    const bool atEnd = i == line.size();
    switch (state) {
      case TState::Name:
        if (c == '\0') {
          scan.Problem = atEnd ? TProblem::NoSemicolon : TProblem::NulInName;
          return scan;
        }
        if (c == ';') {
          state = TState::X;
        } else {
          scan.Name += c;
        }
        break;
      case TState::X:
      case TState::Y:
      case TState::Altitude:
        if (c >= '0' && c <= '9') {
          scan.Digits[scan.Closed] += c;
          break;
        }
        if (c == ' ') break;
        if (c == ';') {
          ++scan.Closed;
          state = NextState(state);
          break;
        }
        if (c == '\0' && atEnd) {
          scan.Problem = state == TState::X ? TProblem::NoSecond
                         : state == TState::Y ? TProblem::NoThird
                                              : TProblem::NoFourth;
        } else if (c == '\0') {
          scan.Problem = TProblem::NulInNumber;
        } else if (c == '+' || c == '-') {
          scan.Problem = TProblem::Sign;
        } else if (c == '.' || c == ',') {
          scan.Problem = TProblem::DecimalPoint;
        } else if (c == '\t') {
          scan.Problem = TProblem::Tab;
        } else {
          scan.Problem = TProblem::OtherCharacter;
        }
        return scan;
      case TState::Complete:
        if (line.find('\0', i) != std::string::npos) scan.Problem = TProblem::NulInRest;
        return scan;
    }
  }
  return scan;  // not reached: the final NUL always settles the state
}

int32_t ToInteger(const std::string& digits) {
  int64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + (c - '0');
    // Stopping here keeps the sum small however many digits follow.
    if (value > INT32_MAX) break;
  }
  if (digits.empty() || value > INT32_MAX) {
    throw platform::EGliskoError(platform::FormatMessage("'%s' is not a valid integer value", digits));
  }
  return static_cast<int32_t>(value);
}

}  // namespace

bool IsCityLine(const std::string& line) { return Scan(line).Problem == TProblem::None; }

std::string CityLineProblem(const std::string& line) {
  switch (Scan(line).Problem) {
    case TProblem::None: return "";
    case TProblem::Empty: return "empty line";
    case TProblem::NoSemicolon: return "no \";\" at all";
    case TProblem::NoSecond: return "no second \";\"";
    case TProblem::NoThird: return "no third \";\"";
    case TProblem::NoFourth: return "no fourth \";\"";
    case TProblem::NulInName: return "a NUL byte in the name";
    case TProblem::NulInNumber: return "a NUL byte in a number field";
    case TProblem::NulInRest: return "a NUL byte after the fourth \";\"";
    case TProblem::Sign: return "a sign in a number field";
    case TProblem::DecimalPoint: return "a decimal point in a number field";
    case TProblem::Tab: return "a tab in a number field";
    case TProblem::OtherCharacter: return "a letter or other character in a number field";
  }
  return "";
}

TCity ParseCityLine(const std::string& line) {
  const TScan scan = Scan(line);
  TCity city;
  city.Name = scan.Name;
  int32_t* const fields[3] = {&city.X, &city.Y, &city.Altitude};
  // In field order, so the error names the first bad one.
  for (int f = 0; f < scan.Closed; ++f) *fields[f] = ToInteger(scan.Digits[f]);
  return city;
}

namespace {

// The rounded value as the entry will hold it; throws when no entry could.
int64_t StoredNumber(double value, const char* negative, const char* tooLarge) {
  if (std::isnan(value)) throw platform::EGliskoError("The city cannot be stored: the view is not a number");
  const int64_t rounded = platform::Round64(value);
  if (rounded < 0) throw platform::EGliskoError(negative);
  if (rounded > INT32_MAX) throw platform::EGliskoError(tooLarge);
  return rounded;
}

}  // namespace

std::string ComposeCityLine(const std::string& name, const TViewPoint& view) {
  // Each of these characters would end the name or the line early, so the
  // entry would be dropped on reading or come back as another city.
  if (name.find(';') != std::string::npos) throw platform::EGliskoError("A city name cannot contain \";\"");
  if (name.find_first_of("\r\n") != std::string::npos) {
    throw platform::EGliskoError("A city name cannot contain a line break");
  }
  if (name.find('\0') != std::string::npos) throw platform::EGliskoError("A city name cannot contain a NUL character");
  const char* outside = "The city cannot be stored: the view lies left of or above the image";
  const char* beyond = "The city cannot be stored: the view lies too far right of or below the image";
  const int64_t x = StoredNumber(view.X, outside, beyond);
  const int64_t y = StoredNumber(view.Y, outside, beyond);
  const int64_t altitude = StoredNumber(view.Altitude, "The city cannot be stored: the altitude is negative",
                                        "The city cannot be stored: the altitude is too large");
  return name + "; " + std::to_string(x) + "; " + std::to_string(y) + "; " + std::to_string(altitude) + ";";
}
