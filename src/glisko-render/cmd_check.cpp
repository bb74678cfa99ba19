// glisko-render check: tells for every line of a map file whether the viewer
// takes it as a city, and if not, why.
#include <cstdio>
#include <string>
#include <vector>

#include "calc/map/city.h"
#include "calc/map/mapfile.h"
#include "platform/errors.h"
#include "glisko-render/command.h"

namespace {

constexpr const char* Usage =
    "  check MAPFILE\n"
    "      prints the image path and, for every further line, ok, skipped (why) or invalid (the error)";

// Writes by length rather than as a C string, so a line holding a zero byte is still printed
// whole.
void PrintLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int Run(const std::vector<std::string>& args, const TBuildSettings&) {
  // A lone "-" is taken as a file name; anything longer that begins with '-' is refused as an
  // option.
  if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) {
    std::fprintf(stderr, "glisko-render check: one map file is needed\nusage: glisko-render %s\n", Usage + 2);
    return ExitError;
  }
  const std::vector<std::string> lines = ReadMapFileLines(args[0]);
  PrintLine("image: " + lines.front());
  bool allOk = true;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string number = std::to_string(i + 1) + ": ";
    const std::string problem = CityLineProblem(lines[i]);
    if (!problem.empty()) {
      PrintLine(number + "skipped: " + problem);
      allOk = false;
      continue;
    }
    // Only lines without a problem are parsed. The error is caught for each line, so one invalid
    // city does not end the listing; it only turns the exit code into ExitFindings.
    try {
      const TCity city = ParseCityLine(lines[i]);
      PrintLine(number + "ok: " + city.Name + "; " + std::to_string(city.X) + "; " + std::to_string(city.Y) + "; " +
                std::to_string(city.Altitude));
    } catch (const platform::EGliskoError& e) {
      PrintLine(number + "invalid: " + e.what());
      allOk = false;
    }
  }
  return allOk ? ExitOk : ExitFindings;
}

TRegisterCommand reg{{"check", Usage, &Run}};

}  // namespace
