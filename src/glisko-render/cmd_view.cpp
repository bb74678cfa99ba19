// glisko-render view: the map box's picture of one view, filtered or as a
// frame of a moving view shows it.
#include <cstdio>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "platform/errors.h"
#include "calc/decode/imagefile.h"
#include "platform/paintbox.h"
#include "glisko-render/arguments.h"
#include "glisko-render/command.h"
#include "glisko-render/maploader.h"

namespace {

int Run(const std::vector<std::string>& args, const TBuildSettings& settings) {
  std::string mapPath, outPath, city;
  // Stays as it is when neither --view nor --city is given.
  TViewPoint view{0, 0, 300};
  int width = 0, height = 0;
  bool fast = false, filter = true, timing = false;
  const bool parsed = TArguments("view")
                          .Value("--view", [&](const std::string& v) { view = ParseViewOption("--view", v); })
                          .Value("--size", [&](const std::string& v) { ParseSizeOption("--size", v, width, height); })
                          .Value("--city", city)
                          .Value("-o", outPath)
                          .Flag("--fast", fast)
                          .Flag("--no-filter", filter, false)
                          .Flag("--timing", timing)
                          .Plain(mapPath)
                          .Parse(args);
  if (!parsed) return ExitError;
  // Testing the width is enough: ParseSizeOption throws unless both sides are positive, so the
  // height is set whenever the width is.
  if (mapPath.empty() || outPath.empty() || width <= 0) {
    std::fprintf(stderr, "glisko-render view: needs MAP, --size WxH and -o FILE\n");
    return ExitError;
  }
  // The filter setting is read only by the fast painting below; without --fast it would be ignored
  // silently, so the combination is refused.
  if (!filter && !fast) {
    std::fprintf(stderr, "glisko-render view: --no-filter applies to --fast only\n");
    return ExitError;
  }
  TMipMapMap map;
  const TLoadedMap loaded = LoadMap(mapPath, map, settings, outPath);
  // Has to follow the load, since the cities come from the map file's entries. A city wins over
  // --view if both are given. When MAP is an image there are no entries, and CityView throws for
  // whatever name was asked.
  if (!city.empty()) view = CityView(loaded, city);
  platform::TPaintBox box(width, height);
  const double start = NowMilliseconds();
  // The painting is handed over as a function because a tiled map passes it to its Settle, while
  // other maps simply call it once.
  RenderSettled(map, [&] {
    if (fast) {
      map.PaintViewFast(box, view, filter);
    } else {
      map.PaintView(box, view);
    }
  });
  // Stops the clock before the file is written; for a tiled map the time includes all that Settle
  // does.
  const double renderMs = NowMilliseconds() - start;
  platform::WriteBitmapFile(outPath, box.Surface());
  if (timing) {
    // The first figure is LoadMap's own measure, taken around opening the image, and leaves out
    // the reading of the map file.
    std::fprintf(stderr, "decode+levels: %.1f ms\nrender: %.1f ms\n", loaded.DecodeMilliseconds, renderMs);
  }
  return ExitOk;
}

TRegisterCommand reg{{"view",
                      "  view MAP --size WxH [--view X,Y,A | --city NAME] [--fast [--no-filter]] [--timing] -o FILE\n"
                      "      the map box's picture of a view (filtered; with --fast as a moving view draws it);\n"
                      "      MAP is a JPEG or a map file; the view defaults to 0,0,300; FILE .png, .bmp or .ppm",
                      &Run}};

}  // namespace
