#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A size the user gives in whole mebibytes: the *_MB environment variables
// and the settings file's *MB keys, all read by this one parser.
struct TMegabytes {
  std::optional<uint64_t> Bytes;  // the size in bytes; none when not given or refused
  std::string Warning;            // why the text was refused, naming name; empty when it was not
};

// text (null or empty: not given) as the setting name: decimal digits only,
// at least minimum mebibytes, and within 64 bits as bytes. Anything else is
// refused with a warning, so that a typing error is not silently taken as
// the default.
TMegabytes ParseMegabytes(const std::string& name, const char* text, uint64_t minimum);

// The environment variable name, parsed as above.
TMegabytes MegabytesFromEnvironment(const char* name, uint64_t minimum);

}  // namespace platform
