#pragma once
#include <cstdint>
#include <string>

#include "calc/tiles/tiledescription.h"
#include "calc/tiles/tilekey.h"

// A rectangle of one level, in level-k pixels; 64-bit, since a level of a
// description may be far wider than anything allocated.
struct TLevelRect {
  int64_t X = 0;       // left column, level-k pixels
  int64_t Y = 0;       // top row, level-k pixels
  int64_t Width = 0;   // level-k pixels
  int64_t Height = 0;  // level-k pixels
  friend bool operator==(const TLevelRect&, const TLevelRect&) = default;
};

// A tiled pyramid as its description gives it, and the name of every tile
// (the URL under an http or https base, else the path under a folder). It
// knows nothing of fetching or drawing.
//
// Two sizes per level: the standard's, ceil(side / 2^k), on which the tile
// grid lies; and Glisko's halving, floor(side / 2^k), which is the level the
// renderers draw, so that a pyramid published from an image draws as the
// image itself does. A grid level's extra last column or row, where the two
// differ, is never drawn.
class TTileSource {
 public:
  // base: the description's URL or path without "/info.json" (IIIF) or
  // ".dzi" (Deep Zoom).
  TTileSource(TTileDescription description, std::string base);

  uint64_t Id() const { return FId; }
  const TTileDescription& Description() const { return FDescription; }
  const std::string& Base() const { return FBase; }
  // The tiles are named by http or https URLs (else by paths on disc).
  bool Remote() const;
  int LevelCount() const { return FDescription.LevelCount; }

  int64_t LevelWidth(int k) const { return FDescription.Width >> k; }   // Glisko's halving, level-k pixels
  int64_t LevelHeight(int k) const { return FDescription.Height >> k; }  // Glisko's halving, level-k pixels
  int64_t GridWidth(int k) const;                                        // the standard's, level-k pixels
  int64_t GridHeight(int k) const;                                       // the standard's, level-k pixels
  int64_t Columns(int k) const;
  int64_t Rows(int k) const;

  // Where the tile's decoded picture lies in level k, its overlap included
  // (so also the size it must have).
  TLevelRect TileRect(int k, int64_t column, int64_t row) const;
  // The tile's URL or path.
  std::string TileAddress(int k, int64_t column, int64_t row) const;
  TTileKey Key(int k, int64_t column, int64_t row) const {
    return TTileKey{FId, k, static_cast<int32_t>(column), static_cast<int32_t>(row)};
  }

 private:
  TTileDescription FDescription;
  std::string FBase;  // URL or folder path the tiles are named under, without a trailing "/"
  uint64_t FId;       // unique in this run, so keys of two opens never meet in a cache
};
