// Any bytes as a map file's text: every line is checked and, when it passes,
// parsed; parsing reports problems only as the program's own errors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calc/map/city.h"
#include "platform/errors.h"
#include "platform/textfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto lines = platform::SplitTextLines(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& line : lines) {
    const bool city = IsCityLine(line);
    // The reason given for a rejection and the check itself must agree.
    if (city != CityLineProblem(line).empty()) __builtin_trap();
    try {
      ParseCityLine(line);
    } catch (const platform::EGliskoError&) {
    }
  }
  return 0;
}
