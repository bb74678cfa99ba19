#pragma once
#include <stdexcept>
#include <string>

namespace platform {

// An error with the program's own message text. Handlers let it escape to the
// window's single guard, which shows the message in the general error box.
class EGliskoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces the first "%s" (or "%d") of `pattern` with `arg`, so message texts
// stay readable where they are thrown.
std::string FormatMessage(const std::string& pattern, const std::string& arg);
std::string FormatMessage(const std::string& pattern, long long arg);

}  // namespace platform
