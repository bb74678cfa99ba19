#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits text into lines: CR, LF and CR LF each end a line; a break at the very
// end starts no further empty line; a last line without a break still counts.
// Nothing is trimmed and bytes pass through unchanged, NUL included: a NUL
// spoils only the line holding it, never the lines after it.
std::vector<std::string> SplitTextLines(std::string_view text);

// Reads a whole regular file (TRegularFile) and splits it as above. Throws
// EGliskoError "Cannot open file %s" when the file cannot be read.
std::vector<std::string> ReadTextLines(const std::string& path);

// Writes every line followed by CR LF. A symbolic link is followed and its
// target written. An existing file is replaced atomically: the text goes to a
// temporary file in the same folder, is flushed and then renamed over the
// target, so a failed save leaves the old file as it was. Where the rename
// could not keep the old file's owner and group (another user's file), its
// hard links, or where no temporary file can be made, the completed text is
// written over the old file itself. A file the user may not write, a folder
// or anything but a regular file is refused. Throws EGliskoError "Cannot
// create file %s" with the name and the system's reason as its detail.
void WriteTextLines(const std::string& path, const std::vector<std::string>& lines);

// True when the file at path is not empty and its start reads as text in any
// 8-bit encoding: no control characters but tab, line and page breaks. Throws
// EGliskoError "Cannot open file %s" when it cannot be read.
bool IsTextFile(const std::string& path);

}  // namespace platform
