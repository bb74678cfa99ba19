#pragma once
#include <string>
#include <vector>

// A map file: its first line names the map image, every further line that is
// a well-formed city entry adds a city. Other lines are dropped on reading, so
// they do not survive a save.
struct TMapFile {
  std::string ImagePath;             // the first line exactly: not trimmed, not resolved
  std::vector<std::string> Entries;  // full text of each city entry, in file order
};

// Every line of a map file, the image path first. Throws platform::EGliskoError
// "Cannot open file %s" when it cannot be read and "List index out of bounds
// (0)" when it has no line.
std::vector<std::string> ReadMapFileLines(const std::string& path);

// Reads a map file. Throws platform::EGliskoError "Cannot open file %s" when
// it cannot be read and "List index out of bounds (0)" when it has no line.
TMapFile ReadMapFile(const std::string& path);

// The lines after the first that IsCityLine accepts, in their order.
std::vector<std::string> CityEntries(const std::vector<std::string>& lines);

// Writes the image path, then every entry, each line followed by CR LF. An
// existing file is replaced in one step; throws platform::EGliskoError
// "Cannot create file %s" and leaves any old file as it was on failure. Lines
// holding CR, LF or NUL are refused with an error before anything is written,
// since they would not read back as written.
void WriteMapFile(const std::string& path, const std::string& imagePath, const std::vector<std::string>& entries);
