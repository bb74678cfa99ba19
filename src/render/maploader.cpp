/*
 * Turns a path and option text into a loaded map, a viewpoint and integer sizes. LoadMap judges
 * the file by its first bytes, not its extension: a JPEG is itself the image, while a text map
 * file supplies the image path and the entries. CityView later searches those entries, so it
 * throws for every name after a bare JPEG. Input rejected here is reported as EGliskoError.
 */
#include "render/maploader.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "calc/city.h"
#include "calc/mapfile.h"
#include "platform/errors.h"
#include "platform/messagename.h"
#include "platform/regularfile.h"
#include "platform/textfile.h"

using platform::EGliskoError;

namespace {

// The start of the file: enough to tell a JPEG, and a binary file from text.
std::string FileHead(const std::string& path) {
  platform::TRegularFile file(path);
  std::string head(4096, '\0');
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(file.Fd(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Without this cut the NUL padding would stay, and LooksLikeText would reject every map file
  // shorter than 4096 bytes.
  head.resize(got);
  return head;
}

bool StartsLikeJpeg(const std::string& head) {
  return head.size() >= 3 && head.compare(0, 3, "\xFF\xD8\xFF") == 0;
}

// A map file is text: no NUL near its start and no control character in its
// first line, the image path. Random bytes or another format fail this.
bool LooksLikeText(const std::string& head) {
  if (head.find('\0') != std::string::npos) return false;
  for (const char c : head) {
    if (c == '\r' || c == '\n') break;
    // As unsigned, bytes from 0x80 up pass, so a path in any 8-bit encoding is accepted; a signed
    // char would make them negative and below 0x20.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

}  // namespace

TLoadedMap LoadMap(const std::string& path, TMipMapMap& map) {
  TLoadedMap loaded;
  const std::string head = FileHead(path);
  const bool image = StartsLikeJpeg(head);
  if (image) {
    loaded.ImagePath = path;
  } else {
    if (!LooksLikeText(head)) {
      throw EGliskoError(platform::MessageFileName(path) + " is neither a JPEG image nor a text map file");
    }
    TMapFile file = ReadMapFile(path);
    loaded.ImagePath = file.ImagePath;
    loaded.Entries = std::move(file.Entries);
    const std::string dir = platform::ExtractFileDir(path);
    // A relative image path counts from the map file's folder, not the working directory:
    // /maps/a.txt naming b.jpg gives /maps/b.jpg.
    if (!loaded.ImagePath.empty() && loaded.ImagePath[0] != '/' && !dir.empty()) {
      loaded.ImagePath = dir + "/" + loaded.ImagePath;
    }
  }
  const double start = NowMilliseconds();
  try {
    map.LoadFromJPEG(loaded.ImagePath);
  } catch (const EGliskoError& e) {
    if (image) throw;
    // Say where the name came from: the file on the command line.
    const std::string from = "named in " + platform::MessageFileName(path);
    throw EGliskoError(e.what(), e.Detail().empty() ? from : from + "\n" + e.Detail());
  }
  loaded.DecodeMilliseconds = NowMilliseconds() - start;
  return loaded;
}

TViewPoint CityView(const TLoadedMap& loaded, const std::string& name) {
  for (const auto& entry : loaded.Entries) {
    const TCity city = ParseCityLine(entry);
    // The match is exact, and the first of several equal names wins.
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
    // The first two numbers must end at a comma and the third at the end of the text, so "1,2" and
    // "1,2,3,4" both fail.
    const char want = i < 2 ? ',' : '\0';
    if (end == p || *end != want) throw EGliskoError(option + " wants X,Y,ALTITUDE, not '" + text + "'");
    p = end + 1;
  }
  return TViewPoint{v[0], v[1], v[2]};
}

void ParseSizeOption(const std::string& option, const std::string& text, int& width, int& height) {
  // Splits at the first x: "800x600x2" leaves "600x2", which ParseIntOption refuses.
  const auto x = text.find('x');
  if (x == std::string::npos) throw EGliskoError(option + " wants WIDTHxHEIGHT, not '" + text + "'");
  width = ParseIntOption(option, text.substr(0, x));
  height = ParseIntOption(option, text.substr(x + 1));
  if (width <= 0 || height <= 0) throw EGliskoError(option + " wants a positive size, not '" + text + "'");
}

int ParseIntOption(const std::string& option, const std::string& text) {
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an older error would reject a good
  // number.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Both limits, ±67108864, are accepted and fit an int, so the cast below loses nothing.
  if (text.empty() || *end != '\0' || errno != 0 || v < -65536 * 1024L || v > 65536 * 1024L) {
    throw EGliskoError(option + " wants an integer, not '" + text + "'");
  }
  return static_cast<int>(v);
}


double NowMilliseconds() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
