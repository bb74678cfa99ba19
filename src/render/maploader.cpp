#include "render/maploader.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "calc/city.h"
#include "calc/mapfile.h"
#include "platform/errors.h"
#include "platform/textfile.h"

using platform::EGliskoError;

namespace {

bool StartsLikeJpeg(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw EGliskoError(platform::FormatMessage("Cannot open file %s", path));
  unsigned char head[3] = {0, 0, 0};
  const size_t got = std::fread(head, 1, 3, file.get());
  return got == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

}  // namespace

TLoadedMap LoadMap(const std::string& path, TMipMapMap& map) {
  TLoadedMap loaded;
  if (StartsLikeJpeg(path)) {
    loaded.ImagePath = path;
  } else {
    TMapFile file = ReadMapFile(path);
    loaded.ImagePath = file.ImagePath;
    loaded.Entries = std::move(file.Entries);
    const std::string dir = platform::ExtractFileDir(path);
    if (!loaded.ImagePath.empty() && loaded.ImagePath[0] != '/' && !dir.empty()) {
      loaded.ImagePath = dir + "/" + loaded.ImagePath;
    }
  }
  const double start = NowMilliseconds();
  map.LoadFromJPEG(loaded.ImagePath);
  loaded.DecodeMilliseconds = NowMilliseconds() - start;
  return loaded;
}

TViewPoint CityView(const TLoadedMap& loaded, const std::string& name) {
  for (const auto& entry : loaded.Entries) {
    const TCity city = ParseCityLine(entry);
    if (city.Name == name) return TViewPoint{double(city.X), double(city.Y), double(city.Altitude)};
  }
  throw EGliskoError("No city named '" + name + "' in the map file");
}

TViewPoint ParseViewOption(const std::string& option, const std::string& text) {
  double v[3];
  const char* p = text.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    v[i] = std::strtod(p, &end);
    const char want = i < 2 ? ',' : '\0';
    if (end == p || *end != want) throw EGliskoError(option + " wants X,Y,ALTITUDE, not '" + text + "'");
    p = end + 1;
  }
  return TViewPoint{v[0], v[1], v[2]};
}

void ParseSizeOption(const std::string& option, const std::string& text, int& width, int& height) {
  const auto x = text.find('x');
  if (x == std::string::npos) throw EGliskoError(option + " wants WIDTHxHEIGHT, not '" + text + "'");
  width = ParseIntOption(option, text.substr(0, x));
  height = ParseIntOption(option, text.substr(x + 1));
  if (width <= 0 || height <= 0) throw EGliskoError(option + " wants a positive size, not '" + text + "'");
}

int ParseIntOption(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < -65536 * 1024L || v > 65536 * 1024L) {
    throw EGliskoError(option + " wants an integer, not '" + text + "'");
  }
  return static_cast<int>(v);
}


double NowMilliseconds() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
