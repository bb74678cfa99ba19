/*
 * Fills one argument into a message text; both overloads share one replacement, which returns the
 * pattern unchanged when it lacks the marker.
 */
#include "platform/errors.h"

namespace platform {

namespace {
std::string ReplaceFirst(const std::string& pattern, const char* marker, const std::string& arg) {
  const auto pos = pattern.find(marker);
  if (pos == std::string::npos) return pattern;
  // The 2 is the length of either marker.
  return pattern.substr(0, pos) + arg + pattern.substr(pos + 2);
}
}  // namespace

std::string FormatMessage(const std::string& pattern, const std::string& arg) {
  return ReplaceFirst(pattern, "%s", arg);
}

std::string FormatMessage(const std::string& pattern, long long arg) {
  return ReplaceFirst(pattern, "%d", std::to_string(arg));
}

}  // namespace platform
