/*
 * Builds a byte count digit by digit from decimal text, returning at the first failed check with
 * only Warning set.
 */
#include "platform/megabytes.h"

#include <cstdlib>

namespace platform {

TMegabytes ParseMegabytes(const std::string& name, const char* text, uint64_t minimum) {
  TMegabytes result;
  if (!text || !*text) return result;
  const std::string given = name + "=\"" + text + "\"";
  uint64_t megabytes = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') {
      result.Warning = "Ignoring " + given + ": not a whole number of mebibytes";
      return result;
    }
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Checked before multiplying, so the new value never exceeds 2^44 - 1 and the final shift by
    // 20 cannot overflow: 17592186044415 passes, 17592186044416 is refused.
    if (megabytes > ((UINT64_MAX >> 20) - digit) / 10) {
      result.Warning = "Ignoring " + given + ": too large";
      return result;
    }
    megabytes = megabytes * 10 + digit;
  }
  if (megabytes < minimum) {
    result.Warning = "Ignoring " + given + ": must be at least " + std::to_string(minimum);
    return result;
  }
  result.Bytes = megabytes << 20;
  return result;
}

TMegabytes MegabytesFromEnvironment(const char* name, uint64_t minimum) {
  // An unset variable gives null, which comes back with neither Bytes nor Warning.
  return ParseMegabytes(name, std::getenv(name), minimum);
}

}  // namespace platform
