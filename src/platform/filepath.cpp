#include "platform/filepath.h"

#include <sys/stat.h>

#include <filesystem>

namespace platform {

bool FileExists(const std::string& path) {
  // A NUL would cut the name short at the system call and find another file.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string FindProgramFile(const std::string& programFolder, const std::string& name) {
  for (const std::string& folder : {programFolder, programFolder + "/../share/glisko"}) {
    const std::string path = folder + "/" + name;
    // Without the "..": the name is handed to other programs (the browser
    // shows it). The program's folder is a real path, so nothing moves.
    if (FileExists(path)) return std::filesystem::path(path).lexically_normal().string();
  }
  return {};
}

std::string ExtractFileExt(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot);
}

std::string ExtractFileDir(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string LowerFileExt(const std::string& path) {
  std::string ext = ExtractFileExt(path);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

}  // namespace platform
