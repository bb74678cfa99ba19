#pragma once
#include <stdexcept>
#include <string>

namespace platform {

// An error with the program's own message text. Handlers let it escape to the
// window's single guard, which shows the message in the general error box.
// The detail, when there is one, says which file and why in the words of the
// system or the library that failed (the box's informative text; glisko-render
// prints it after the message).
class EGliskoError : public std::runtime_error {
 public:
  explicit EGliskoError(const std::string& message, std::string detail = {})
      : std::runtime_error(message), FDetail(std::move(detail)) {}
  const std::string& Detail() const { return FDetail; }

 private:
  std::string FDetail;  // one or more lines, empty when the message says it all
};

// Replaces the first "%s" (or "%d") of `pattern` with `arg`, so message texts
// stay readable where they are thrown.
std::string FormatMessage(const std::string& pattern, const std::string& arg);
std::string FormatMessage(const std::string& pattern, long long arg);

}  // namespace platform
