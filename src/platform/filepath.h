#pragma once
#include <string>

// Path helpers: what a file name says, and where the program's own files are.
namespace platform {

// True when a file (not a folder) exists at path.
bool FileExists(const std::string& path);

// A file the program ships: name under the program's own folder (a build
// tree keeps it there) or, for an installed program in PREFIX/bin, under
// PREFIX/share/glisko. The first path that holds a file, without "." or
// ".." parts; empty when neither does.
std::string FindProgramFile(const std::string& programFolder, const std::string& name);

// The part of the file name from the last "." that follows the last path
// separator, dot included; empty when there is none.
std::string ExtractFileExt(const std::string& path);

// The folder part of path, without a trailing separator ("" for a bare name).
std::string ExtractFileDir(const std::string& path);

// ExtractFileExt in lower case (ASCII letters only): how names are matched
// to formats, since cameras and scanners write CITY.JPG.
std::string LowerFileExt(const std::string& path);

}  // namespace platform
