#pragma once
// Tiled pyramids written by libvips' dzsave in each layout, for the tests of
// descriptions, tile sources and fetching.
#include <vips/vips.h>

#include <string>

#include "unit/vips_fixture.h"

namespace tilefixture {

enum class TLayout { DeepZoom, Iiif2, Iiif3 };

// Writes the pattern image of width x height as a pyramid under dir/name and
// returns the name to open: dir/name.dzi, or the folder dir/name holding
// info.json. suffix ".png" keeps the pixels exact.
inline std::string WritePyramid(const std::string& dir, const std::string& name, int width, int height,
                                TLayout layout, int tileSize, int overlap, const std::string& suffix) {
  vipsfixture::TImage image = vipsfixture::Pattern(width, height, 3, VIPS_INTERPRETATION_sRGB);
  const VipsForeignDzLayout vipsLayout = layout == TLayout::DeepZoom ? VIPS_FOREIGN_DZ_LAYOUT_DZ
                                         : layout == TLayout::Iiif2  ? VIPS_FOREIGN_DZ_LAYOUT_IIIF
                                                                     : VIPS_FOREIGN_DZ_LAYOUT_IIIF3;
  const std::string out = dir + "/" + name;
  if (vips_dzsave(image.Image, out.c_str(), "layout", vipsLayout, "tile_size", tileSize, "overlap", overlap,
                  "suffix", suffix.c_str(), nullptr) != 0) {
    throw std::runtime_error("libvips: " + platform::TakeVipsError());
  }
  return layout == TLayout::DeepZoom ? out + ".dzi" : out;
}

}  // namespace tilefixture
