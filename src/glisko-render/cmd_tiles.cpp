// glisko-render tiles: publishes a map as a static Deep Zoom or IIIF pyramid
// of Glisko's own levels.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "calc/tiles/tilepublisher.h"
#include "platform/messagename.h"
#include "glisko-render/arguments.h"
#include "glisko-render/command.h"
#include "glisko-render/maploader.h"

namespace {

int Run(const std::vector<std::string>& args, const TBuildSettings& settings) {
  std::string mapPath, outPath, layout;
  TTilePublisher::TOptions options;
  // Kept apart from the id's text, so that an --id given as an empty string still counts as given
  // and is not replaced by the default below.
  bool idGiven = false;
  const bool parsed =
      TArguments("tiles")
          .Value("--layout", layout)
          .Value("--tile-size", [&](const std::string& v) { options.TileSize = ParseIntOption("--tile-size", v); })
          .Value("--id",
                 [&](const std::string& v) {
                   options.Id = v;
                   idGiven = true;
                 })
          .Plain(mapPath)
          .Plain(outPath)
          .Parse(args);
  if (!parsed) return ExitError;
  if (mapPath.empty() || outPath.empty() || layout.empty()) {
    std::fprintf(stderr, "glisko-render tiles: needs MAP, OUTDIR and --layout dzi|iiif3\n");
    return ExitError;
  }
  // The layout and the tile size are checked before the map is loaded, so that a mistyped option
  // does not cost a decode.
  if (layout != "dzi" && layout != "iiif3") {
    std::fprintf(stderr, "glisko-render tiles: --layout must be dzi or iiif3, not '%s'\n", layout.c_str());
    return ExitError;
  }
  if (options.TileSize < TTilePublisher::MinTileSize || options.TileSize > TTilePublisher::MaxTileSize) {
    std::fprintf(stderr, "glisko-render tiles: --tile-size must be %d to %d\n", TTilePublisher::MinTileSize,
                 TTilePublisher::MaxTileSize);
    return ExitError;
  }
  // Only the two names let through above reach this line, so whatever is not dzi is iiif3.
  options.Layout = layout == "dzi" ? TTileLayout::DeepZoom : TTileLayout::Iiif3;
  TMipMapMap map;
  const TLoadedMap loaded = LoadMap(mapPath, map, settings);
  // Named after the image even when MAP is a map file: LoadMap puts the image's path, as resolved
  // against the map file's folder, into ImagePath.
  options.Name = TTilePublisher::NameFromImagePath(loaded.ImagePath);
  if (!idGiven) {
    // libvips' stand-in, so that a reader sees the id is yet to be set.
    std::filesystem::path folder = std::filesystem::absolute(outPath).lexically_normal();
    // A path that ends in a slash has an empty last part, so the slash is dropped first:
    // "/srv/maps/" becomes "/srv/maps" and gives "maps". An OUTDIR of "." works the same way,
    // since it is made absolute and normalised to the current folder with a slash at its end.
    if (!folder.has_filename()) folder = folder.parent_path();
    // Only the last folder's name goes into the id, not the local path leading to it.
    options.Id = "https://example.com/iiif/" + folder.filename().string();
  }
  const std::string description = TTilePublisher::Publish(map, outPath, options);
  // The path is all this command itself prints to stdout, so a script can take it from there.
  std::printf("%s\n", platform::MessageFileName(description).c_str());
  return ExitOk;
}

TRegisterCommand reg{{"tiles",
                      "  tiles MAP OUTDIR --layout dzi|iiif3 [--tile-size N] [--id URL]\n"
                      "      the map's image as a static pyramid of PNG tiles (N pixels a side, 256 unless\n"
                      "      given) whose levels are Glisko's own, for a web server: dzi writes NAME.dzi and\n"
                      "      NAME_files (NAME the image's, overlap 0), iiif3 info.json (its id URL, where the\n"
                      "      folder will be served) and the tiles. OUTDIR must be missing, empty or a pyramid\n"
                      "      written here before, which is replaced; prints the description's path",
                      &Run}};

}  // namespace
