/*
 * Checks tile pyramids from three sides: written to disc and read back, described by hand without
 * any files, and named by path or address alone. The first test writes small pyramids, opens them
 * and follows level, column and row to a tile's path, its rectangle and finally its pixels. The
 * second compares sizes and addresses with figures worked out by hand. The last sorts names into
 * tiled and untiled ones and splits them into description and base; its folder cases need the
 * info.json it writes beforehand.
 */
#include "calc/tiles/tilesource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "calc/tiles/tiledecoder.h"
#include "calc/tiles/tilelocation.h"
#include "calc/tiles/tilesourceopen.h"
#include "platform/errors.h"
#include "testhelpers.h"
#include "unit/tiles/tilefixture.h"

namespace {

using tilefixture::TLayout;

TEST(TileSource, NamesEveryTileThatLibvipsWritesAtTheSizeItHas) {
  struct TCase {
    const char* Name;
    TLayout Layout;
    int TileSize, Overlap, Levels;
  };
  // 300 x 200 with tiles of 64: five columns and four rows at full size, an
  // odd level width (75 at scale 4) and a last tile narrower than the rest.
  const TCase cases[] = {
      {"dz", TLayout::DeepZoom, 64, 0, 8},
      {"dzoverlap", TLayout::DeepZoom, 64, 2, 8},
      {"iiif2", TLayout::Iiif2, 64, 0, 3},
      {"iiif3", TLayout::Iiif3, 64, 0, 3},
  };
  const std::string dir = testhelpers::ScratchDir("tilesource");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = tilefixture::WritePyramid(dir, c.Name, 300, 200, c.Layout, c.TileSize, c.Overlap, ".png");
    // The reference taken next is valid only while this shared pointer lives, so both stay in the
    // loop body.
    const std::shared_ptr<TTileSource> opened = OpenTileSource(name);
    const TTileSource& source = *opened;
    ASSERT_EQ(source.LevelCount(), c.Levels);
    EXPECT_FALSE(source.Remote());
    for (int k = 0; k < source.LevelCount(); ++k) {
      // Two roundings up: first the level width, then the number of tiles. At k = 2 that is (300 +
      // 3) >> 2 = 75, then (75 + 63) / 64 = 2 columns. The overlap does not enter, so both Deep
      // Zoom cases expect the same grid.
      EXPECT_EQ(source.Columns(k), (((300 + (1 << k) - 1) >> k) + 63) / 64);
      for (int64_t row = 0; row < source.Rows(k); ++row) {
        for (int64_t column = 0; column < source.Columns(k); ++column) {
          const std::string path = source.TileAddress(k, column, row);
          const TLevelRect rect = source.TileRect(k, column, row);
          // Fatal on purpose: a missing tile ends the test before its bytes are read and decoded.
          ASSERT_TRUE(std::filesystem::exists(path)) << path;
          const std::string bytes = testhelpers::ReadBytes(path);
          const platform::TBitmap tile =
              DecodeTile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), static_cast<int>(rect.Width), static_cast<int>(rect.Height));
          // PatternSample is asked at full-size coordinates, so smaller levels are only checked
          // for existing and decoding.
          if (k != 0) continue;
          // Full-size tiles are the image's own pixels where the rectangle says.
          for (int y = 0; y < tile.Height(); y += 7) {
            for (int x = 0; x < tile.Width(); x += 5) {
              const int ix = static_cast<int>(rect.X) + x, iy = static_cast<int>(rect.Y) + y;
              // The bitmap holds three bytes a pixel in reverse channel order: byte 2 is compared
              // with sample 0 and byte 0 with sample 2.
              ASSERT_EQ(tile.ScanLine(y)[3 * x + 2], vipsfixture::PatternSample(ix, iy, 0)) << path << " " << x << "," << y;
              ASSERT_EQ(tile.ScanLine(y)[3 * x], vipsfixture::PatternSample(ix, iy, 2)) << path;
            }
          }
        }
      }
    }
  }
}

TEST(TileSource, GridSizesRoundUpAndDrawnSizesHalveAsGliskoDoes) {
  TTileDescription d;
  d.Protocol = TTileProtocol::Iiif3;
  d.Width = 301;
  d.Height = 7;
  d.TileWidth = d.TileHeight = 100;
  d.LevelCount = 3;
  d.Format = "jpg";
  const TTileSource source(d, "https://maps.example/iiif/a/");
  EXPECT_TRUE(source.Remote());
  // Odd sizes tell the two roundings apart: 301 / 2 gives a grid width of 151 but a drawn width of
  // 150. Likewise 7 / 4 gives 2 and 1.
  EXPECT_EQ(source.GridWidth(1), 151);
  EXPECT_EQ(source.LevelWidth(1), 150);
  EXPECT_EQ(source.GridHeight(2), 2);
  EXPECT_EQ(source.LevelHeight(2), 1);
  EXPECT_EQ(source.Columns(0), 4);
  EXPECT_EQ(source.Columns(1), 2);
  // The last tile of level 1: region 200..300 of the full size, 51 wide.
  EXPECT_EQ(source.TileRect(1, 1, 0), (TLevelRect{100, 0, 51, 4}));
  // Column 1 starts at 1 * 100 * 2 = 200 and is cut at the image edge, leaving 101 by 7. Halved
  // and rounded up, that asks for 51,4. The slash ending the base is not doubled.
  EXPECT_EQ(source.TileAddress(1, 1, 0), "https://maps.example/iiif/a/200,0,101,7/51,4/0/default.jpg");
  d.Protocol = TTileProtocol::Iiif2;
  // Version 2 gives the width alone, "1,", and a base without a final slash gets one. Column 3
  // starts at 300, where one pixel is left.
  EXPECT_EQ(TTileSource(d, "http://h/b").TileAddress(0, 3, 0), "http://h/b/300,0,1,7/1,/0/default.jpg");
  // Two opens of one description are two sources: their tiles never mix.
  EXPECT_NE(TTileSource(d, "x").Id(), TTileSource(d, "x").Id());
}

TEST(TileLocation, NamesTheDescriptionAndTheBase) {
  struct TCase {
    std::string Name;
    std::string Description, Base;
    bool DeepZoom, Remote;
  };
  const std::string dir = testhelpers::ScratchDir("tilelocation");
  std::filesystem::create_directories(dir + "/folder");
  std::ofstream(dir + "/folder/info.json") << "{}";
  // The extension matches in either case, and a query stays with the description but is dropped
  // from the base.
  const TCase cases[] = {
      {"https://h.example/maps/city.dzi", "https://h.example/maps/city.dzi", "https://h.example/maps/city", true, true},
      {"http://h.example/maps/city.DZI?key=1", "http://h.example/maps/city.DZI?key=1", "http://h.example/maps/city", true, true},
      {"https://h.example/iiif/abc/info.json", "https://h.example/iiif/abc/info.json", "https://h.example/iiif/abc", false, true},
      {"https://h.example/iiif/abc/", "https://h.example/iiif/abc/info.json", "https://h.example/iiif/abc", false, true},
      {"/data/city.dzi", "/data/city.dzi", "/data/city", true, false},
      {"file:///data/city.dzi", "/data/city.dzi", "/data/city", true, false},
      {dir + "/folder", dir + "/folder/info.json", dir + "/folder", false, false},
      {dir + "/folder/info.json", dir + "/folder/info.json", dir + "/folder", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(IsTiledName(c.Name));
    const TTileLocation location = TiledLocation(c.Name);
    EXPECT_EQ(location.Description, c.Description);
    EXPECT_EQ(location.Base, c.Base);
    EXPECT_EQ(location.DeepZoom, c.DeepZoom);
    EXPECT_EQ(location.Remote, c.Remote);
  }
  EXPECT_FALSE(IsTiledName(dir));  // a folder without info.json
  EXPECT_FALSE(IsTiledName("map.jpg"));
  EXPECT_FALSE(IsAddress("file:///a.dzi"));
  // Other schemes are addresses, refused by name.
  for (const char* name : {"ftp://h.example/a.dzi", "data://x", "HTTPX://h/a"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsTiledName(name));
    try {
      TiledLocation(name);
      // Reached only if no exception came; it records the failure and lets the remaining names
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const platform::EGliskoError& e) {
      EXPECT_NE(std::string(e.what()).find("addresses: Glisko opens http, https and files on disc"), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
