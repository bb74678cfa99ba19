#include "glisko-render/maploader.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "calc/map/city.h"
#include "calc/decode/imagefile.h"
#include "calc/decode/imageformats.h"
#include "calc/decode/vipssession.h"
#include "calc/map/mapfile.h"
#include "calc/tiles/tilelocation.h"
#include "calc/tiles/tilesourceopen.h"
#include "platform/errors.h"
#include "platform/messagename.h"
#include "platform/filepath.h"

using platform::EGliskoError;

namespace {

// By the window's rule where the name makes it; else by the content.
bool IsMapFile(const std::string& path) {
  switch (OpenKindByContent(path)) {
    case TOpenKind::MapFile:
      return true;
    case TOpenKind::Image:
      return false;
    case TOpenKind::Unsupported:
      break;
  }
  throw EGliskoError(platform::MessageFileName(path) + " is neither an image Glisko reads nor a text map file");
}

// One cache of tiles for the whole run.
std::shared_ptr<TTileCache> TileCache() {
  static const auto cache = std::make_shared<TTileCache>(TTileCache::DefaultLimit());
  return cache;
}

// libvips, which writes PNG pictures, starts on a thread of its own while
// the map decodes: its start (the modules it loads) takes tens of
// milliseconds that would otherwise follow the decode. A start that fails
// is tried again, and said, where a picture is written.
class TStartVipsMeanwhile {
 public:
  explicit TStartVipsMeanwhile(bool start) {
    if (!start) return;
    try {
      FThread = std::thread([] {
        try {
          platform::StartVips();
        } catch (const std::exception&) {
        }
      });
    } catch (const std::system_error&) {
    }
  }
  ~TStartVipsMeanwhile() {
    if (FThread.joinable()) FThread.join();
  }
  TStartVipsMeanwhile(const TStartVipsMeanwhile&) = delete;
  TStartVipsMeanwhile& operator=(const TStartVipsMeanwhile&) = delete;

 private:
  std::thread FThread;
};

// What was wrong with a damaged image; nothing for a tiled map, whose
// failed tiles are drawn from coarser ones.
std::string OpenMap(const std::string& path, TMipMapMap& map, const TBuildSettings& settings) {
  if (IsTiledName(path)) {
    map.OpenTiled(std::make_shared<TTiledPyramid>(OpenTileSource(path), TileCache()));
    return {};
  }
  return map.LoadFromFile(path, settings);
}

}  // namespace

void RenderSettled(const TMipMapMap& map, const std::function<void()>& render) {
  if (map.Tiled()) {
    map.Tiled()->Settle(render);
  } else {
    render();
  }
}

TLoadedMap LoadMap(const std::string& path, TMipMapMap& map, const TBuildSettings& settings,
                   const std::string& picture) {
  TLoadedMap loaded;
  const bool image = IsTiledName(path) || !IsMapFile(path);
  if (image) {
    loaded.ImagePath = path;
  } else {
    TMapFile file = ReadMapFile(path);
    loaded.ImagePath = file.ImagePath;
    loaded.Entries = std::move(file.Entries);
    const std::string dir = platform::ExtractFileDir(path);
    if (!loaded.ImagePath.empty() && loaded.ImagePath[0] != '/' && !dir.empty() && !IsAddress(loaded.ImagePath)) {
      loaded.ImagePath = dir + "/" + loaded.ImagePath;
    }
  }
  const TStartVipsMeanwhile vips(picture.empty() || platform::WritesThroughVips(picture));
  const double start = NowMilliseconds();
  try {
    const std::string damage = OpenMap(loaded.ImagePath, map, settings);
    // Said, but not an error: the map opens as far as the data goes.
    if (!damage.empty()) std::fprintf(stderr, "glisko-render: warning: %s\n", damage.c_str());
    const auto& cache = settings.Cache;
    const std::string refused = cache ? cache->TakeWarning() : std::string();
    if (!refused.empty()) std::fprintf(stderr, "glisko-render: warning: %s\n", refused.c_str());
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
    if (city.Name == name) return city.View();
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
