#include "calc/tiles/tilelocation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/errors.h"
#include "platform/messagename.h"

using platform::EGliskoError;

namespace {

// The scheme of an address in lower case ("https"), or empty for a path: a
// letter, then letters, digits, "+", "-" or ".", then ":" and "//".
std::string SchemeOf(const std::string& name) {
  const auto colon = name.find("://");
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(name[0]))) return {};
  std::string scheme = name.substr(0, colon);
  for (char& c : scheme) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(u));
  }
  return scheme;
}

bool EndsWith(const std::string& text, const std::string& tail, bool anyCase) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [anyCase](char a, char b) {
                      return anyCase ? std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b))
                                     : a == b;
                    });
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file: address as the path it names (percent escapes are not decoded:
// Glisko's own names never hold them).
std::string PathOf(const std::string& name) {
  if (SchemeOf(name) != "file") return name;
  std::string rest = name.substr(7);
  if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
  return rest;
}

}  // namespace

bool IsAddress(const std::string& name) {
  const std::string scheme = SchemeOf(name);
  return !scheme.empty() && scheme != "file";
}

bool IsTiledName(const std::string& name) {
  if (IsAddress(name)) return true;
  const std::string path = PathOf(name);
  if (EndsWith(path, ".dzi", true) || EndsWith(path, "info.json", false)) return true;
  return IsFolder(path) && ::access((path + "/info.json").c_str(), F_OK) == 0;
}

TTileLocation TiledLocation(const std::string& name) {
  TTileLocation location;
  const std::string scheme = SchemeOf(name);
  if (!scheme.empty() && scheme != "file" && scheme != "http" && scheme != "https") {
    throw EGliskoError("Cannot open " + scheme + " addresses: Glisko opens http, https and files on disc");
  }
  location.Remote = scheme == "http" || scheme == "https";
  std::string address = PathOf(name);
  // The path part decides; a query or fragment is not part of the name.
  std::string path = address;
  if (location.Remote) path = path.substr(0, path.find_first_of("?#"));
  if (EndsWith(path, ".dzi", true) || (location.Remote && EndsWith(path, ".xml", true))) {
    location.DeepZoom = true;
    location.Description = address;
    location.Base = path.substr(0, path.size() - 4);
    return location;
  }
  if (EndsWith(path, "/info.json", false) || path == "info.json") {
    location.Description = address;
    location.Base = path.size() > 10 ? path.substr(0, path.size() - 10) : std::string(".");
    return location;
  }
  if (!location.Remote && !IsFolder(path)) {
    throw EGliskoError(platform::MessageFileName(name) + " is not a tiled map (a .dzi, an info.json or a folder holding one)");
  }
  // An IIIF image's base: its description is info.json under it.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  location.Description = path + "/info.json";
  location.Base = path;
  return location;
}
