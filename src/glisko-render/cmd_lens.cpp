// glisko-render lens: the fisheye lens over a view, as the map box shows it at
// the first mouse move after the right (plain) or middle (--overlay) button
// is pressed.
#include <cstdio>
#include <string>
#include <vector>

#include "assets.h"
#include "calc/draw/fisheye.h"
#include "calc/pyramid/mipmapmap.h"
#include "platform/errors.h"
#include "calc/decode/imagefile.h"
#include "platform/paintbox.h"
#include "glisko-render/arguments.h"
#include "glisko-render/command.h"
#include "glisko-render/maploader.h"

namespace {

// Splits at the first comma only. A second one ends up in the Y part, where ParseIntOption refuses
// it: "10,20,30" leaves "20,30", which is no integer.
platform::TPoint ParsePointOption(const std::string& option, const std::string& text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) throw platform::EGliskoError(option + " wants PX,PY, not '" + text + "'");
  return {ParseIntOption(option, text.substr(0, comma)), ParseIntOption(option, text.substr(comma + 1))};
}

int Run(const std::vector<std::string>& args, const TBuildSettings& settings) {
  std::string mapPath, outPath;
  TViewPoint view;
  int width = 0, height = 0;
  platform::TPoint at;
  // The view and the point need flags of their own because no value of theirs can mean "not
  // given"; 0,0 is a point like another. The size needs none: ParseSizeOption throws unless both
  // sides are positive, so a width of 0 means that --size was missing.
  bool haveView = false, haveAt = false, overlay = false;
  const bool parsed = TArguments("lens")
                          .Value("--view",
                                 [&](const std::string& v) {
                                   view = ParseViewOption("--view", v);
                                   haveView = true;
                                 })
                          .Value("--size", [&](const std::string& v) { ParseSizeOption("--size", v, width, height); })
                          .Value("--at",
                                 [&](const std::string& v) {
                                   at = ParsePointOption("--at", v);
                                   haveAt = true;
                                 })
                          .Flag("--overlay", overlay)
                          .Value("-o", outPath)
                          .Plain(mapPath)
                          .Parse(args);
  if (!parsed) return ExitError;
  if (mapPath.empty() || outPath.empty() || !haveView || width <= 0 || !haveAt) {
    std::fprintf(stderr, "glisko-render lens: needs MAP, --view X,Y,A, --size WxH, --at PX,PY and -o FILE\n");
    return ExitError;
  }
  TMipMapMap map;
  // The output name goes along so that LoadMap can start libvips during the decode if that kind of
  // picture needs it.
  LoadMap(mapPath, map, settings, outPath);
  // Declared before the lens and so destroyed after it, which keeps the pointer handed to the lens
  // good for its whole life. It stays empty without --overlay.
  platform::TBitmap picture;
  if (overlay) picture = LoadOverlayPicture();
  // The lens renders its snapshot when it is made.
  RenderSettled(map, [&] { TFishEye(200, map, view, width, height, nullptr); });
  // This second lens is the one drawn; the one made inside RenderSettled is a temporary, gone as
  // soon as it is built.
  TFishEye lens(200, map, view, width, height, overlay ? &picture : nullptr);
  platform::TPaintBox box(width, height);
  lens.Draw(box, at);
  // The picture written is the lens's own frame, not the surface of the box it was drawn on.
  platform::WriteBitmapFile(outPath, lens.Frame());
  return ExitOk;
}

TRegisterCommand reg{{"lens",
                      "  lens MAP --view X,Y,A --size WxH --at PX,PY [--overlay] -o FILE\n"
                      "      the fisheye lens made for that view and box, drawn once with the mouse at\n"
                      "      PX,PY (box pixels); --overlay draws it inside the fish picture",
                      &Run}};

}  // namespace
