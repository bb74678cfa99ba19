// Tiled maps over a server that misbehaves: a tile that fails for good is
// drawn from a coarser level while every other tile arrives; a tile that
// fails only for a while arrives; a description that fails is an error that
// names its address; certificates are verified; a source far larger than
// memory opens; a map published by glisko-render and served over HTTP shows
// the image's own pixels.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "calc/pyramid/mipmapmap.h"
#include "calc/tiles/tiledpyramid.h"
#include "calc/tiles/tilesourceopen.h"
#include "platform/errors.h"
#include "testhelpers.h"
// libvips (GLib) before Qt, whose "signals" keyword GLib uses as a name.
#include "unit/tiles/tilefixture.h"
#include "unit/tiles/localserver.h"

namespace {

using tilefixture::TLayout;

TTileFetcherOptions Quick() {
  TTileFetcherOptions options;
  options.FirstRetryMs = 20;
  options.TimeoutMs = 1000;
  options.Attempts = 3;
  return options;
}

// Whether rows and columns [x0, x1) x [y0, y1) of a and b are the same.
bool SameIn(const platform::TBitmap& a, const platform::TBitmap& b, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y) {
    if (std::memcmp(a.ScanLine(y) + 3 * x0, b.ScanLine(y) + 3 * x0, static_cast<size_t>(3 * (x1 - x0))) != 0) return false;
  }
  return true;
}

bool BlackIn(const platform::TBitmap& a, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y) {
    for (int x = 3 * x0; x < 3 * x1; ++x) {
      if (a.ScanLine(y)[x] != 0) return false;
    }
  }
  return true;
}

TEST(TiledFailures, ATileThatFailsIsDrawnCoarseAndTheOthersArrive) {
  tilefixture::EnsureQtCore();
  const std::string dir = testhelpers::ScratchDir("tilefailures");
  tilefixture::WritePyramid(dir, "map", 300, 200, TLayout::DeepZoom, 64, 0, ".png");
  vipsfixture::TImage image = vipsfixture::Pattern(300, 200, 3, VIPS_INTERPRETATION_sRGB);
  const std::string png = dir + "/image.png";
  ASSERT_EQ(vips_image_write_to_file(image.Image, png.c_str(), nullptr), 0);
  TMipMapMap whole;
  whole.LoadFromFile(png);
  // Level 0 is Deep Zoom's level 9; its tile (1, 1) covers [64, 128)^2.
  const std::string tile = "path=/map_files/9/1_1\\.png";
  const struct {
    const char* Rule;
    bool Fails;  // for good; else only for a while
  } cases[] = {
      {"404", true},      {"500", true},     {"drop", true},           {"truncate", true},
      {"loop", true},     {"hang", true},    {"503 first=2", false},   {"redirect", false},
      {"drop first=1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rule);
    const tilefixture::TTileServer server(dir, {std::string(c.Rule) + " " + tile});
    const TTileFetcherOptions options = Quick();
    const auto source = OpenTileSource(server.Url("map.dzi"), options);
    TTiledPyramid pyramid(source, std::make_shared<TTileCache>(uint64_t{64} << 20), options);
    // The overview's level first, as the window asks for it.
    platform::TBitmap coarse, level0;
    const TLevelRect all3{0, 0, pyramid.LevelWidth(3), pyramid.LevelHeight(3)};
    pyramid.Settle([&] { pyramid.Compose(3, all3, coarse, 0); });
    ASSERT_TRUE(pyramid.Missing(3, all3).Complete());
    const TLevelRect all0{0, 0, 300, 200};
    pyramid.Settle([&] { pyramid.Compose(0, all0, level0, 0); });
    const TComposeResult missing = pyramid.Missing(0, all0);
    EXPECT_EQ(missing.Failed, c.Fails ? 1 : 0);
    EXPECT_EQ(missing.Missing, missing.Failed);
    const platform::TBitmap& expected = whole.Level(0);
    // Every other tile is the image's own.
    EXPECT_TRUE(SameIn(level0, expected, 0, 0, 300, 64));
    EXPECT_TRUE(SameIn(level0, expected, 0, 128, 300, 200));
    EXPECT_TRUE(SameIn(level0, expected, 0, 64, 64, 128));
    EXPECT_TRUE(SameIn(level0, expected, 128, 64, 300, 128));
    // The failed one is drawn from level 3, never left black.
    EXPECT_EQ(SameIn(level0, expected, 64, 64, 128, 128), !c.Fails);
    EXPECT_FALSE(BlackIn(level0, 64, 64, 128, 128));
  }
}

TEST(TiledFailures, ADescriptionThatFailsIsAnErrorNamingItsAddress) {
  tilefixture::EnsureQtCore();
  const std::string dir = testhelpers::ScratchDir("tilefailures");
  tilefixture::WritePyramid(dir, "map", 300, 200, TLayout::DeepZoom, 64, 0, ".png");
  for (const char* rule : {"404", "500", "drop", "truncate", "loop", "hang"}) {
    SCOPED_TRACE(rule);
    const tilefixture::TTileServer server(dir, {std::string(rule) + " path=\\.dzi"});
    const std::string address = server.Url("map.dzi");
    try {
      OpenTileSource(address, Quick());
      ADD_FAILURE() << "opened";
    } catch (const platform::EGliskoError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open " + address);
      EXPECT_FALSE(e.Detail().empty());
    }
  }
}

// A certificate no authority vouches for is refused with the reason; the
// same server is trusted once its authority is.
TEST(TiledFailures, CertificatesAreVerified) {
  tilefixture::EnsureQtCore();
  const std::string dir = testhelpers::ScratchDir("tilefailures");
  tilefixture::WritePyramid(dir, "map", 300, 200, TLayout::DeepZoom, 64, 0, ".png");
  const std::string certs = dir + "/certs";
  tilefixture::TTileServer::MakeCertificate(certs);
  const tilefixture::TTileServer server(dir, {}, certs);
  const std::string address = server.Url("map.dzi");
  ASSERT_EQ(address.rfind("https://", 0), 0u);
  try {
    OpenTileSource(address, Quick());
    ADD_FAILURE() << "a self-signed certificate was taken";
  } catch (const platform::EGliskoError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open " + address);
    EXPECT_NE(e.Detail().find("certificate"), std::string::npos) << e.Detail();
  }
  TTileFetcherOptions trusting = Quick();
  trusting.ExtraCaFile = certs + "/cert.pem";
  const auto source = OpenTileSource(address, trusting);
  EXPECT_EQ(source->LevelWidth(0), 300);
}

// The server's synthetic source, 2^20 pixels a side: a window deep inside
// level 0 is what the server's formula draws, and nothing of the image's
// size is allocated on the way.
TEST(TiledFailures, ATerapixelSourceOpensAndDrawsAnywhere) {
  tilefixture::EnsureQtCore();
  const tilefixture::TTileServer server(testhelpers::ScratchDir("tilefailures"));
  for (const char* path : {"synthetic/iiif3/info.json", "synthetic/dzi/map.dzi"}) {
    SCOPED_TRACE(path);
    const auto source = OpenTileSource(server.Url(path), Quick());
    ASSERT_EQ(source->LevelWidth(0), int64_t{1} << 20);
    ASSERT_EQ(source->LevelHeight(0), int64_t{1} << 20);
    TTiledPyramid pyramid(source, std::make_shared<TTileCache>(uint64_t{64} << 20), Quick());
    const TLevelRect rect{(int64_t{1} << 19) + 250, (int64_t{3} << 18) - 20, 40, 30};
    platform::TBitmap window;
    pyramid.Settle([&] { pyramid.Compose(0, rect, window, 0); });
    ASSERT_TRUE(pyramid.Missing(0, rect).Complete());
    for (int y = 0; y < rect.Height; ++y) {
      for (int x = 0; x < rect.Width; ++x) {
        const int64_t px = rect.X + x, py = rect.Y + y;
        const uint8_t* p = window.ScanLine(y) + 3 * x;  // blue, green, red
        ASSERT_EQ(p[2], (px * 256) >> 20) << px << "," << py;
        ASSERT_EQ(p[1], (py * 256) >> 20) << px << "," << py;
        ASSERT_EQ(p[0], (((px >> 4) ^ (py >> 4)) & 1) ? 192 : 64) << px << "," << py;
      }
    }
  }
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Published by glisko-render in each layout and served over HTTP, a map
// shows what the image itself shows, at rest, at level 0 and further out.
TEST(TiledFailures, APublishedMapServedOverHttpShowsTheImagesPixels) {
  const std::string dir = testhelpers::ScratchDir("tilefailures");
  vipsfixture::TImage image = vipsfixture::Pattern(300, 200, 3, VIPS_INTERPRETATION_sRGB);
  const std::string png = dir + "/coast.png";
  ASSERT_EQ(vips_image_write_to_file(image.Image, png.c_str(), nullptr), 0);
  const std::string render = std::string(GLISKO_RENDER);
  const struct {
    const char* Layout;
    const char* Description;
  } layouts[] = {{"dzi", "dzi/coast.dzi"}, {"iiif3", "iiif3/info.json"}};
  const tilefixture::TTileServer server(dir);
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.Layout);
    ASSERT_EQ(std::system((render + " tiles " + png + " " + dir + "/" + layout.Layout + " --layout " + layout.Layout +
                           " --tile-size 64 > /dev/null")
                              .c_str()),
              0);
    for (const char* view : {"150,100,150", "40,170,90", "150,100,1200"}) {
      SCOPED_TRACE(view);
      const std::string options = std::string(" --size 120x90 --view ") + view + " -o ";
      ASSERT_EQ(std::system((render + " view " + png + options + dir + "/own.ppm --no-cache").c_str()), 0);
      ASSERT_EQ(std::system((render + " view " + server.Url(layout.Description) + options + dir + "/served.ppm").c_str()), 0);
      EXPECT_EQ(Slurp(dir + "/own.ppm"), Slurp(dir + "/served.ppm"));
    }
  }
}

}  // namespace
