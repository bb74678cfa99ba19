#include "calc/map/mapfile.h"

#include "calc/map/city.h"
#include "platform/errors.h"
#include "platform/textfile.h"

std::vector<std::string> ReadMapFileLines(const std::string& path) {
  std::vector<std::string> lines = platform::ReadTextLines(path);
  // The image path is line 1; a file without it has nothing to open.
  if (lines.empty()) throw platform::EGliskoError(platform::FormatMessage("List index out of bounds (%d)", 0LL));
  return lines;
}

TMapFile ReadMapFile(const std::string& path) {
  const std::vector<std::string> lines = ReadMapFileLines(path);
  TMapFile file;
  file.ImagePath = lines.front();
  file.Entries = CityEntries(lines);
  return file;
}

std::vector<std::string> CityEntries(const std::vector<std::string>& lines) {
  std::vector<std::string> entries;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (IsCityLine(lines[i])) entries.push_back(lines[i]);
  }
  return entries;
}

void WriteMapFile(const std::string& path, const std::string& imagePath, const std::vector<std::string>& entries) {
  // A line break or NUL inside a line would split or cut it on reading: the
  // image path would come back shortened and entries lost, so refuse before
  // anything is written.
  const std::string breakers("\r\n\0", 3);
  const auto breaks = [&](const std::string& line) { return line.find_first_of(breakers) != std::string::npos; };
  if (breaks(imagePath)) {
    throw platform::EGliskoError(
        "The image path cannot be stored in a map file: it contains a line break or a NUL character");
  }
  for (const auto& entry : entries) {
    if (breaks(entry)) {
      throw platform::EGliskoError(
          "A city entry cannot be stored in a map file: it contains a line break or a NUL character");
    }
  }
  std::vector<std::string> lines;
  lines.reserve(entries.size() + 1);
  lines.push_back(imagePath);
  lines.insert(lines.end(), entries.begin(), entries.end());
  platform::WriteTextLines(path, lines);
}
