// glisko-render level: one level of the image pyramid as a picture.
#include <cstdio>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "calc/decode/imagefile.h"
#include "glisko-render/arguments.h"
#include "glisko-render/command.h"
#include "glisko-render/maploader.h"

namespace {

int Run(const std::vector<std::string>& args, const TBuildSettings& settings) {
  std::string mapPath, outPath, levelText;
  bool timing = false;
  // Plain arguments fill their places in the order registered here: the first is the map, the
  // second the level.
  if (!TArguments("level").Value("-o", outPath).Flag("--timing", timing).Plain(mapPath).Plain(levelText).Parse(args)) {
    return ExitError;
  }
  if (mapPath.empty() || levelText.empty() || outPath.empty()) {
    std::fprintf(stderr, "glisko-render level: needs MAP, K and -o FILE\n");
    return ExitError;
  }
  // Parsed before the map is loaded, so a K that is no number is refused without waiting for a
  // decode. Its range has to wait, as the number of levels is known only from the loaded map.
  const int k = ParseIntOption("K", levelText);
  TMipMapMap map;
  const TLoadedMap loaded = LoadMap(mapPath, map, settings, outPath);
  if (k < 0 || k >= map.Levels()) {
    std::fprintf(stderr, "glisko-render level: K must be 0 to %d\n", map.Levels() - 1);
    return ExitError;
  }
  if (const auto& tiled = map.Tiled()) {
    // The whole level, composed of its tiles, if it fits in memory.
    const int64_t w = tiled->LevelWidth(k), h = tiled->LevelHeight(k);
    // Counts three bytes a pixel in 64 bits: a level of 20000 x 10000 needs 600000000 bytes. The
    // second test keeps four times the width within a 32-bit int.
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3 > settings.Limit() || w > INT32_MAX / 4) {
      std::fprintf(stderr, "glisko-render level: level %d (%lld x %lld pixels) does not fit in memory\n", k,
                   static_cast<long long>(w), static_cast<long long>(h));
      return ExitError;
    }
    platform::TBitmap level;
    // Composed inside Settle, as RenderSettled does for the other commands' pictures of a tiled
    // map.
    tiled->Settle([&] { tiled->Compose(k, TLevelRect{0, 0, w, h}, level, 0); });
    platform::WriteBitmapFile(outPath, level);
    return ExitOk;
  }
  // A level number within range can still stand for a level without pixels, which could not be
  // written as a picture.
  if (map.Level(k).Empty()) {
    std::fprintf(stderr, "glisko-render level: level %d of this image has no pixels\n", k);
    return ExitError;
  }
  platform::WriteBitmapFile(outPath, map.Level(k));
  // The level was already built by the load, so there is no rendering to time.
  if (timing) std::fprintf(stderr, "decode+levels: %.1f ms\nrender: 0.0 ms\n", loaded.DecodeMilliseconds);
  return ExitOk;
}

TRegisterCommand reg{{"level", "  level MAP K [--timing] -o FILE\n      level K of the pyramid (0 to 7, or to the last of a tiled map's)", &Run}};

}  // namespace
