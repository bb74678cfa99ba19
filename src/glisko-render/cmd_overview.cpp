// glisko-render overview: the overview panel's picture, optionally with the
// red frame of a view.
#include <cstdio>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "calc/decode/imagefile.h"
#include "platform/paintbox.h"
#include "glisko-render/arguments.h"
#include "glisko-render/command.h"
#include "glisko-render/maploader.h"

namespace {

int Run(const std::vector<std::string>& args, const TBuildSettings& settings) {
  std::string mapPath, outPath;
  int width = 0, mapWidth = 0, mapHeight = 0;
  bool frame = false, timing = false;
  TViewPoint view;
  const bool parsed =
      TArguments("overview")
          .Value("--width", [&](const std::string& v) { width = ParseIntOption("--width", v); })
          .Value("--frame",
                 [&](const std::string& v) {
                   view = ParseViewOption("--frame", v);
                   frame = true;
                 })
          .Value("--map-size", [&](const std::string& v) { ParseSizeOption("--map-size", v, mapWidth, mapHeight); })
          .Value("-o", outPath)
          .Flag("--timing", timing)
          .Plain(mapPath)
          .Parse(args);
  if (!parsed) return ExitError;
  // ParseSizeOption leaves only positive sizes, so a mapWidth of 0 means that --map-size was not
  // given. It is required only with --frame, as nothing else uses it.
  if (mapPath.empty() || outPath.empty() || width <= 0 || (frame && mapWidth <= 0)) {
    std::fprintf(stderr, "glisko-render overview: needs MAP, --width W (and --map-size with --frame) and -o FILE\n");
    return ExitError;
  }
  TMipMapMap map;
  const TLoadedMap loaded = LoadMap(mapPath, map, settings, outPath);
  // The box's height follows the image's aspect ratio, as the panel sets it.
  const long long height = static_cast<long long>(map.ImageHeight()) * width / map.ImageWidth();
  // The height was computed in 64 bits and rounded down. An image of 4000 x 3000 in a box 200 wide
  // gives 150; one of 10000 x 20 in a box 100 wide gives 0 and is refused here. The upper bound
  // also makes the cast to int below lossless.
  if (height <= 0 || height > 65536) {
    std::fprintf(stderr, "glisko-render overview: a box %d wide would be %lld high\n", width, height);
    return ExitError;
  }
  platform::TPaintBox box(width, static_cast<int>(height));
  // The clock starts after the load, which LoadMap times by itself.
  const double start = NowMilliseconds();
  RenderSettled(map, [&] { map.PaintOverview(box); });
  if (frame) {
    // Drawn after the overview has been painted, so that the frame lies on top of it.
    const platform::TRect r = map.DrawViewFrame(box, platform::TRect{-1, -1, -1, -1}, view, mapWidth, mapHeight);
    std::printf("frame %d %d %d %d\n", r.Left, r.Top, r.Right, r.Bottom);
  }
  // Taken before the file is written, so the time covers painting and the frame but not the
  // encoding of the picture.
  const double renderMs = NowMilliseconds() - start;
  platform::WriteBitmapFile(outPath, box.Surface());
  if (timing) {
    // Timings go to stderr, which leaves stdout to the frame's rectangle for a script to read.
    std::fprintf(stderr, "decode+levels: %.1f ms\nrender: %.1f ms\n", loaded.DecodeMilliseconds, renderMs);
  }
  return ExitOk;
}

TRegisterCommand reg{{"overview",
                      "  overview MAP --width W [--frame X,Y,A --map-size WxH] [--timing] -o FILE\n"
                      "      the overview box W wide (high as the image's aspect gives); with --frame the red\n"
                      "      frame of that view for a map box of the given size, its rectangle on stdout",
                      &Run}};

}  // namespace
