#pragma once
#include <string>
#include <string_view>

namespace platform {

// A file name as every message shows it, the window's and glisko-render's
// alike. Names are the system's bytes and may hold anything but "/" and NUL
// in a component, so control characters, C1 controls and bytes that are not
// valid UTF-8 are written as \xNN (a name read from a binary file stays one
// line of readable text), and a name longer than MaxMessageNameLength
// characters keeps its start and its end around an ellipsis (an escape counts
// as its four characters), so a huge first line of a map file cannot make a
// message box take minutes to lay out.
inline constexpr size_t MaxMessageNameLength = 200;
std::string MessageFileName(std::string_view name);

}  // namespace platform
