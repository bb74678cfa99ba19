#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// What a tiled pyramid says about itself: an IIIF image's info.json
// (Image API 2 or 3) or a Deep Zoom .dzi. Parsed and checked before anything
// of the image's size exists; a description that passes names a pyramid
// whose every level and tile can be addressed in 64-bit arithmetic, since
// nothing of the whole image's size is ever allocated for it.
enum class TTileProtocol {
  DeepZoom,  // a .dzi beside its _files folder
  Iiif2,     // IIIF Image API 2: tiles named {base}/x,y,w,h/w,/0/default.fmt
  Iiif3,     // IIIF Image API 3: tiles named {base}/x,y,w,h/w,h/0/default.fmt
};

struct TTileDescription {
  TTileProtocol Protocol = TTileProtocol::DeepZoom;
  int64_t Width = 0;    // level-0 pixels
  int64_t Height = 0;   // level-0 pixels
  int TileWidth = 0;    // level-k pixels a tile spans, its overlap not counted
  int TileHeight = 0;   // level-k pixels
  int Overlap = 0;      // Deep Zoom: level-k pixels a tile repeats of each neighbour; 0 for IIIF
  int LevelCount = 0;   // levels the source serves: 0 full size, each further one half of the one before
  std::string Format;   // tile file suffix without the dot: jpg, png or webp
};

// Bounds of what a description may claim. A side up to 2^30 keeps every
// level-0 coordinate and twice it inside 32 bits for the renderers; tiles up
// to 4096 pixels a side are decoded with the same limits as images.
constexpr int64_t MaxTiledSide = int64_t{1} << 30;
constexpr int MaxTileSide = 4096;
constexpr size_t MaxDescriptionBytes = 1 << 20;

// Parse the bytes of a .dzi or an info.json. Throw EGliskoError whose message
// says what is wrong ("Not a Deep Zoom description: ..."), never allocate
// for the claimed image.
TTileDescription ParseDeepZoom(std::string_view bytes);
TTileDescription ParseIiifInfo(std::string_view bytes);
