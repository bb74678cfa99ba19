#include "calc/city.h"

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

bool IsNumberCharacter(char c) { return (c >= '0' && c <= '9') || c == ' '; }

// The entry grammar as a machine over the line and its terminating NUL (one
// position past the end, so a line ending in its fourth ";" is complete). An
// embedded NUL acts as the terminator, as it would in a C string.
TProblem Scan(const std::string& line) {
  if (line.empty()) return TProblem::Empty;
  TState state = TState::Name;
  for (size_t i = 0; i <= line.size(); ++i) {
    const char c = i < line.size() ? line[i] : '\0';
    const bool atEnd = i == line.size();
    switch (state) {
      case TState::Name:
        if (c == '\0') return atEnd ? TProblem::NoSemicolon : TProblem::NulInName;
        if (c == ';') state = TState::X;
        break;
      case TState::X:
      case TState::Y:
      case TState::Altitude:
        if (IsNumberCharacter(c)) break;
        if (c == ';') {
          state = NextState(state);
          break;
        }
        if (c == '\0' && atEnd) {
          return state == TState::X ? TProblem::NoSecond
                                    : state == TState::Y ? TProblem::NoThird : TProblem::NoFourth;
        }
        if (c == '\0') return TProblem::NulInNumber;
        if (c == '+' || c == '-') return TProblem::Sign;
        if (c == '.' || c == ',') return TProblem::DecimalPoint;
        if (c == '\t') return TProblem::Tab;
        return TProblem::OtherCharacter;
      case TState::Complete:
        return TProblem::None;
    }
  }
  return TProblem::NoFourth;  // not reached: the final NUL always settles the state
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

bool IsCityLine(const std::string& line) { return Scan(line) == TProblem::None; }

std::string CityLineProblem(const std::string& line) {
  switch (Scan(line)) {
    case TProblem::None: return "";
    case TProblem::Empty: return "empty line";
    case TProblem::NoSemicolon: return "no \";\" at all";
    case TProblem::NoSecond: return "no second \";\"";
    case TProblem::NoThird: return "no third \";\"";
    case TProblem::NoFourth: return "no fourth \";\"";
    case TProblem::NulInName: return "a NUL byte in the name";
    case TProblem::NulInNumber: return "a NUL byte in a number field";
    case TProblem::Sign: return "a sign in a number field";
    case TProblem::DecimalPoint: return "a decimal point in a number field";
    case TProblem::Tab: return "a tab in a number field";
    case TProblem::OtherCharacter: return "a letter or other character in a number field";
  }
  return "";
}

TCity ParseCityLine(const std::string& line) {
  TCity city;
  std::string digits;
  TState state = TState::Name;
  for (size_t i = 0; i <= line.size(); ++i) {
    const char c = i < line.size() ? line[i] : '\0';
    switch (state) {
      case TState::Name:
        if (c == '\0') return city;
        if (c == ';') {
          digits.clear();
          state = TState::X;
        } else {
          city.Name += c;
        }
        break;
      case TState::X:
      case TState::Y:
      case TState::Altitude:
        if (c >= '0' && c <= '9') {
          digits += c;
        } else if (c == ';') {
          // Converted as each field closes, so the error names the first bad one.
          const int32_t value = ToInteger(digits);
          (state == TState::X ? city.X : state == TState::Y ? city.Y : city.Altitude) = value;
          digits.clear();
          state = NextState(state);
        } else if (c != ' ') {
          return city;
        }
        break;
      case TState::Complete:
        return city;
    }
  }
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
