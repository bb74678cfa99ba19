/*
 * Feeds small Deep Zoom and IIIF descriptions, built as text, to their two parsers and checks the
 * result. The helpers supply a valid frame around the part a test varies, so a refusal can be
 * traced to that part. Accepted input is compared field by field with the TTileDescription
 * returned; refused input must throw an EGliskoError whose text names the reason. No server or
 * file is involved.
 */
#include "calc/tiles/tiledescription.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"

namespace {

// Both arguments are raw XML attributes, put into the Image and Size elements unescaped, so a test
// can leave one out or give it a bad value.
std::string Dzi(const std::string& attributes, const std::string& size) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><Image xmlns="http://schemas.microsoft.com/deepzoom/2008" )" +
         attributes + "><Size " + size + "/></Image>";
}

// The fields become the last members of the JSON object, so they must not end in a comma.
std::string Iiif3(const std::string& fields) {
  return R"({"@context": "http://iiif.io/api/image/3/context.json", "id": "https://example.com/iiif/x",
             "type": "ImageService3", "profile": "level0", )" + fields + "}";
}

// Unlike the version 3 frame, the profile here is a list that also names the formats offered, jpg
// alone.
std::string Iiif2(const std::string& fields) {
  return R"({"@context": "http://iiif.io/api/image/2/context.json", "@id": "https://example.com/iiif/x",
             "profile": ["http://iiif.io/api/image/2/level0.json", {"formats": ["jpg"]}], )" + fields + "}";
}

TEST(TileDescription, DeepZoomGivesSizeTilesAndLevelsDownToOnePixel) {
  const TTileDescription d = ParseDeepZoom(Dzi(R"(Format="png" Overlap="1" TileSize="254")", R"(Width="300" Height="200")"));
  EXPECT_EQ(d.Protocol, TTileProtocol::DeepZoom);
  EXPECT_EQ(d.Width, 300);
  EXPECT_EQ(d.Height, 200);
  EXPECT_EQ(d.TileWidth, 254);
  EXPECT_EQ(d.TileHeight, 254);
  EXPECT_EQ(d.Overlap, 1);
  EXPECT_EQ(d.Format, "png");
  // Deep Zoom has 10 levels (1 x 1 to 300 x 200); Glisko's halving of 200
  // reaches 1 at level 7 (200 >> 7 = 1), and 0 beyond.
  EXPECT_EQ(d.LevelCount, 8);
}

TEST(TileDescription, IiifLevelsAreTheUnbrokenRunOfScaleFactors) {
  struct TCase {
    const char* Name;
    std::string Json;
    TTileProtocol Protocol;
    int TileWidth, TileHeight, Levels;
    const char* Format;
  };
  // Levels count the factors 1, 2, 4 and so on until one is missing: 1, 2, 8, 16 gives 2, as 4 is
  // absent. A 5 x 3 image also stops at 2, since 3 >> 1 is 1 but 3 >> 2 is 0. A set without factor
  // 1 is passed over, a missing tile height equals the width, and of the preferred gif and png the
  // first readable one, png, is taken.
  const TCase cases[] = {
      {"version 3", Iiif3(R"("width": 300, "height": 200, "tiles": [{"width": 128, "scaleFactors": [1, 2]}])"),
       TTileProtocol::Iiif3, 128, 128, 2, "jpg"},
      {"version 2, tile height", Iiif2(R"("width": 300, "height": 200, "tiles": [{"width": 128, "height": 64, "scaleFactors": [1, 2, 4]}])"),
       TTileProtocol::Iiif2, 128, 64, 3, "jpg"},
      {"a gap ends the levels", Iiif3(R"("width": 4000, "height": 4000, "tiles": [{"width": 256, "scaleFactors": [1, 2, 8, 16]}])"),
       TTileProtocol::Iiif3, 256, 256, 2, "jpg"},
      {"the first set with full size", Iiif3(R"("width": 4000, "height": 4000, "tiles": [{"width": 512, "scaleFactors": [4]}, {"width": 256, "scaleFactors": [1, 2]}])"),
       TTileProtocol::Iiif3, 256, 256, 2, "jpg"},
      {"a preferred format", Iiif3(R"("width": 300, "height": 200, "preferredFormats": ["gif", "png"], "tiles": [{"width": 128, "scaleFactors": [1]}])"),
       TTileProtocol::Iiif3, 128, 128, 1, "png"},
      {"a terapixel is a map", Iiif3(R"("width": 1048576, "height": 1048576, "tiles": [{"width": 256, "scaleFactors": [1,2,4,8,16,32,64,128,256,512,1024,2048,4096,8192,16384,32768,65536,131072,262144,524288,1048576]}])"),
       TTileProtocol::Iiif3, 256, 256, 21, "jpg"},
      {"levels of no pixels are dropped", Iiif3(R"("width": 5, "height": 3, "tiles": [{"width": 256, "scaleFactors": [1, 2, 4, 8]}])"),
       TTileProtocol::Iiif3, 256, 256, 2, "jpg"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTileDescription d = ParseIiifInfo(c.Json);
    EXPECT_EQ(d.Protocol, c.Protocol);
    EXPECT_EQ(d.TileWidth, c.TileWidth);
    EXPECT_EQ(d.TileHeight, c.TileHeight);
    EXPECT_EQ(d.LevelCount, c.Levels);
    EXPECT_EQ(d.Format, c.Format);
    EXPECT_EQ(d.Overlap, 0);
  }
}

TEST(TileDescription, NonsenseIsRefusedWithTheReason) {
  struct TCase {
    const char* Name;
    bool DeepZoom;
    std::string Bytes;
    const char* Says;
  };
  // A valid tile set, shared so that a case using it fails for its other fields and not for its
  // tiles.
  const std::string tiles = R"("tiles": [{"width": 256, "scaleFactors": [1, 2]}])";
  // Each text in Says is the part of the message that tells this refusal from the others. The last
  // case is one byte over the limit and all spaces; it must be refused for its size, not as
  // malformed JSON, so the length has to be checked before parsing.
  const TCase cases[] = {
      {"not XML", true, "{}", "malformed XML"},
      {"another root", true, "<Collection/>", "root element is not Image"},
      {"no size", true, R"(<Image TileSize="256" Overlap="0" Format="jpg"/>)", "no Size"},
      {"a width of 0", true, Dzi(R"(Format="jpg" Overlap="0" TileSize="256")", R"(Width="0" Height="5")"), "Width"},
      {"a side past 2^30", true, Dzi(R"(Format="jpg" Overlap="0" TileSize="256")", R"(Width="2147483648" Height="5")"), "Width"},
      {"a width in words", true, Dzi(R"(Format="jpg" Overlap="0" TileSize="256")", R"(Width="wide" Height="5")"), "Width"},
      {"tiles of 0", true, Dzi(R"(Format="jpg" Overlap="0" TileSize="0")", R"(Width="5" Height="5")"), "TileSize"},
      {"huge tiles", true, Dzi(R"(Format="jpg" Overlap="0" TileSize="100000")", R"(Width="5" Height="5")"), "TileSize"},
      {"overlap as large as a tile", true, Dzi(R"(Format="jpg" Overlap="256" TileSize="256")", R"(Width="5" Height="5")"), "Overlap"},
      {"an unread format", true, Dzi(R"(Format="bmp" Overlap="0" TileSize="256")", R"(Width="5" Height="5")"), "format 'bmp'"},
      {"entities", true, R"(<!DOCTYPE Image [<!ENTITY a "aaaa">]><Image TileSize="256" Overlap="0" Format="jpg"><Size Width="5" Height="5"/></Image>)", "document type"},
      {"not JSON", false, "<Image/>", "malformed JSON"},
      {"an array", false, "[1, 2]", "not a JSON object"},
      {"no context", false, R"({"width": 5, "height": 5, )" + tiles + "}", "context"},
      {"no height", false, Iiif3(R"("width": 5, )" + tiles), "width and height"},
      {"a fractional width", false, Iiif3(R"("width": 2.5, "height": 5, )" + tiles), "width"},
      {"a negative height", false, Iiif3(R"("width": 5, "height": -5, )" + tiles), "height"},
      {"an absurd width", false, Iiif3(R"("width": 1e300, "height": 5, )" + tiles), "width"},
      {"no tiles", false, Iiif3(R"("width": 5, "height": 5)"), "no tiles"},
      {"tiles of width 0", false, Iiif3(R"("width": 5, "height": 5, "tiles": [{"width": 0, "scaleFactors": [1]}])"), "tile width"},
      {"no full-size tiles", false, Iiif3(R"("width": 5, "height": 5, "tiles": [{"width": 256, "scaleFactors": [2, 4]}])"), "scale factor 1"},
      {"a scale factor of 0", false, Iiif3(R"("width": 5, "height": 5, "tiles": [{"width": 256, "scaleFactors": [0, 1]}])"), "scale factor"},
      {"only formats not read", false, R"({"@context": "http://iiif.io/api/image/2/context.json", "@id": "x", "width": 5, "height": 5,
         "profile": ["level2", {"formats": ["tif", "gif"]}], )" + tiles + "}", "no tile format"},
      {"larger than a description", false, std::string(MaxDescriptionBytes + 1, ' '), "larger than 1 MiB"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      if (c.DeepZoom) {
        ParseDeepZoom(c.Bytes);
      } else {
        ParseIiifInfo(c.Bytes);
      }
      // Reached only when the parser returned normally. An exception of another type is not caught
      // below and fails the whole test, leaving the later cases unrun.
      ADD_FAILURE() << "accepted";
    } catch (const platform::EGliskoError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
      // rfind from position 0 can match only at the start, so this asks that the message begin
      // with "Not ", whichever parser threw it.
      EXPECT_EQ(std::string(e.what()).rfind("Not ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
