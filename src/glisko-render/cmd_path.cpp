// glisko-render path: samples the zoom-and-pan path between two views.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "calc/flight/zelkmath.h"
#include "glisko-render/command.h"

namespace {

constexpr const char* Usage =
    "  path X0,Y0,A0 X1,Y1,A1 [--rho R] [--samples N]\n"
    "      prints s,x,y,altitude at N + 1 even steps of the path (rho 1.5, N 100 by default)";

// Takes the text only if strtod uses all of it: "12x" stops early and fails. A number out of range
// sets errno, and "inf" or "nan", which strtod accepts, are refused by isfinite.
bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

bool ParseView(const std::string& text, TViewPoint& view) {
  const auto first = text.find(',');
  const auto second = first == std::string::npos ? first : text.find(',', first + 1);
  // Exactly two commas are needed. In "1,2,3" they are at 1 and 3, so the middle part is second -
  // first - 1 = 1 character long.
  if (second == std::string::npos || text.find(',', second + 1) != std::string::npos) return false;
  // The path is defined for positive altitudes only.
  return ParseNumber(text.substr(0, first), view.X) &&
         ParseNumber(text.substr(first + 1, second - first - 1), view.Y) &&
         ParseNumber(text.substr(second + 1), view.Altitude) && view.Altitude > 0;
}

// Returns the exit code, so that a caller can report and leave in one statement.
int Fail(const std::string& why) {
  std::fprintf(stderr, "glisko-render path: %s\nusage: glisko-render %s\n", why.c_str(), Usage + 2);
  return ExitError;
}

int Run(const std::vector<std::string>& args, const TBuildSettings&) {
  std::vector<std::string> views;
  double rho = 1.5;
  long samples = 100;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--rho" || arg == "--samples") {
      if (i + 1 == args.size()) return Fail(arg + " needs a value");
      const std::string& value = args[++i];
      if (arg == "--rho") {
        if (!ParseNumber(value, rho) || rho <= 0) return Fail("rho must be a positive number, not '" + value + "'");
      } else {
        // strtol reports overflow only through errno, which keeps an older error unless it is
        // cleared first.
        errno = 0;
        char* end = nullptr;
        samples = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || errno != 0 || *end != '\0' || samples < 1 || samples > 10000000) {
          return Fail("samples must be a whole number from 1 to 10000000, not '" + value + "'");
        }
      }
    } else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9') && arg[1] != '.') {
      // A view may begin with a negative number, so '-' followed by a digit or a dot does not get
      // here: "-5,0,300" is kept as a view, "--foo" is refused.
      return Fail("unknown option '" + arg + "'");
    } else {
      views.push_back(arg);
    }
  }
  if (views.size() != 2) return Fail("two views are needed");
  TViewPoint start, finish;
  if (!ParseView(views[0], start)) return Fail("'" + views[0] + "' is not a view X,Y,ALTITUDE with ALTITUDE > 0");
  if (!ParseView(views[1], finish)) return Fail("'" + views[1] + "' is not a view X,Y,ALTITUDE with ALTITUDE > 0");

  const TZelkmath path(start, finish, rho);
  const double S = path.PathLength();
  std::printf("s,x,y,altitude\n");
  // A path of no length, or of one that is not finite, gets a single row at s = 0. This also keeps
  // the division by rows below from being reached with 0.
  const long rows = S > 0 && std::isfinite(S) ? samples : 0;
  // Both ends are included: 100 samples print 101 rows.
  for (long i = 0; i <= rows; ++i) {
    // The last sample is S itself, not S * N / N rounded twice.
    const double s = i == 0 ? 0 : i == rows ? S : S * static_cast<double>(i) / static_cast<double>(rows);
    const TViewPoint p = path.PointAt(s);
    // 17 significant digits are enough to read back exactly the same double.
    std::printf("%.17g,%.17g,%.17g,%.17g\n", s, p.X, p.Y, p.Altitude);
  }
  return ExitOk;
}

TRegisterCommand reg{{"path", Usage, &Run}};

}  // namespace
