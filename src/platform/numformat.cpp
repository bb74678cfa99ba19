#include "platform/numformat.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

std::string FormatStatusNumber(double v, char sep) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  const std::string zeroText = std::string("0") + sep + "00";
  if (v == 0) return zeroText;

  // The exact decimal digits of |v| (70 after the first are far more than a
  // double can need to tell an exact half), rounded on the digit string so an
  // exact half goes away from zero as the format promises.
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.70e", std::fabs(v));
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  int exponent = std::atoi(p + 1);  // value = d0.d1d2... x 10^exponent

  // Keep at most 7 significant digits and nothing below the hundredths.
  const int keep = std::min(7, exponent + 3);
  if (keep < 0) return zeroText;
  std::string kept = digits.substr(0, static_cast<size_t>(keep));
  if (digits[static_cast<size_t>(keep)] >= '5') {
    int i = keep - 1;
    while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
    if (i >= 0) {
      ++kept[static_cast<size_t>(i)];
    } else {
      kept.insert(kept.begin(), '1');
      ++exponent;
      if (static_cast<int>(kept.size()) > 7) kept.pop_back();
    }
  }
  if (kept.find_first_not_of('0') == std::string::npos) return zeroText;

  const std::string sign = v < 0 ? "-" : "";
  if (exponent + 1 <= 7) {
    // Fixed: place the digits relative to the decimal point, two decimals.
    std::string whole, frac;
    for (int pos = std::max(exponent, 0); pos >= -2; --pos) {
      const int index = exponent - pos;  // index into kept
      const char d = (index >= 0 && index < static_cast<int>(kept.size())) ? kept[static_cast<size_t>(index)] : '0';
      (pos >= 0 ? whole : frac) += d;
    }
    return sign + whole + sep + frac;
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
  std::string out = sign + kept.substr(0, 1);
  if (kept.size() > 1) out += sep + kept.substr(1);
  return out + "E" + std::to_string(exponent);
}

std::string FormatSliderValue(int position, char sep) {
  const int magnitude = std::abs(position);
  return std::string(position < 0 ? "-" : "") + std::to_string(magnitude / 10) + sep +
         std::to_string(magnitude % 10);
}

char LocaleDecimalSeparator() {
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  const char sep = (radix && radix[0] && !radix[1]) ? radix[0] : '.';
  freelocale(loc);
  return sep;
}

}  // namespace platform
