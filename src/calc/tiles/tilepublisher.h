#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "platform/bitmap.h"

// How a published pyramid names its files.
enum class TTileLayout {
  DeepZoom,  // NAME.dzi beside NAME_files/L/X_Y.png; levels down to 1 x 1, overlap 0
  Iiif3,     // info.json beside REGION/SIZE/0/default.png; levels down to one tile
};

// Writes a pyramid of PNG tiles (lossless) from a Glisko pyramid, so that a
// viewer of the published tiles sees Glisko's own levels: level 0 is the
// image, and level k its k-th truncating 2 x 2 halving, exactly as the
// pyramid builder makes it (continued below level 7 for as many levels as
// the layout has).
//
// Deep Zoom and IIIF give level k the size ceil(w / 2^k) x ceil(h / 2^k),
// one pixel more than the halving's floor(w / 2^k) where w / 2^k is not
// whole; that last column or row is black, the colour Glisko draws outside
// the map.
//
// Folder safety: the pyramid is written into a new hidden folder beside the
// target, the description last, and only then moved into place by a rename,
// so an interrupted run leaves no description that points at missing tiles.
// The target may be missing, an empty folder, or a pyramid this class wrote
// before (it holds MarkerName and only names a layout writes), which is then
// replaced whole; anything else is refused.
class TTilePublisher {
 public:
  struct TOptions {
    TTileLayout Layout = TTileLayout::DeepZoom;
    int TileSize = 256;  // level pixels a side, MinTileSize to MaxTileSize
    std::string Name;    // Deep Zoom: the files' name, NAME.dzi and NAME_files; one path component
    std::string Id;      // IIIF: the "id" of info.json, the URL the folder will be served at
  };
  static constexpr int MinTileSize = 16;
  static constexpr int MaxTileSize = 4096;
  // The file that marks a folder as a pyramid written here; it names the layout.
  static constexpr const char* MarkerName = ".glisko-tiles";

  // How many levels the layout writes for an image of width x height
  // (Deep Zoom: down to 1 x 1; IIIF: down to the first that fits one tile).
  static int LevelCount(TTileLayout layout, int64_t width, int64_t height, int tileSize);
  // The image file's name without folder or extension, as a Deep Zoom name:
  // "map" when nothing usable is left.
  static std::string NameFromImagePath(const std::string& imagePath);

  // Writes map (which must not be empty) as a pyramid in folder and returns
  // the path of its description (the .dzi or info.json). Throws EGliskoError
  // naming the folder and the reason; the target is then as it was.
  static std::string Publish(const TMipMapMap& map, const std::string& folder, const TOptions& options);

 private:
  static std::string PublishInto(const TMipMapMap& map, const std::string& folder, const TOptions& options);
};
