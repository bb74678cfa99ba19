// glisko-render level: one level of the image pyramid as a picture.
#include <cstdio>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "calc/decode/imagefile.h"
#include "glisko-render/command.h"
#include "glisko-render/maploader.h"

namespace {

int Run(const std::vector<std::string>& args) {
  std::string mapPath, outPath, levelText;
  bool timing = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" && i + 1 < args.size()) {
      outPath = args[++i];
    } else if (a == "--timing") {
      timing = true;
    } else if (mapPath.empty() && !a.empty() && a[0] != '-') {
      mapPath = a;
    } else if (levelText.empty() && !a.empty() && a[0] != '-') {
      levelText = a;
    } else {
      std::fprintf(stderr, "glisko-render level: unexpected argument '%s'\n", a.c_str());
      return ExitError;
    }
  }
  if (mapPath.empty() || levelText.empty() || outPath.empty()) {
    std::fprintf(stderr, "glisko-render level: needs MAP, K and -o FILE\n");
    return ExitError;
  }
  const int k = ParseIntOption("K", levelText);
  if (k < 0 || k >= TMipMapMap::LevelCount) {
    std::fprintf(stderr, "glisko-render level: K must be 0 to %d\n", TMipMapMap::LevelCount - 1);
    return ExitError;
  }
  TMipMapMap map;
  const TLoadedMap loaded = LoadMap(mapPath, map);
  if (map.Level(k).Empty()) {
    std::fprintf(stderr, "glisko-render level: level %d of this image has no pixels\n", k);
    return ExitError;
  }
  platform::WriteBitmapFile(outPath, map.Level(k));
  if (timing) std::fprintf(stderr, "decode+levels: %.1f ms\nrender: 0.0 ms\n", loaded.DecodeMilliseconds);
  return ExitOk;
}

TRegisterCommand reg{{"level", "  level MAP K [--timing] -o FILE\n      level K (0 to 7) of the pyramid", &Run}};

}  // namespace
