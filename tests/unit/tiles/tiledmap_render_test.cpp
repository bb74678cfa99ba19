// The renderers on a tiled map: where the source's levels are Glisko's own
// (level 0 always is), every view is exactly the image's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "calc/pyramid/mipmapmap.h"
#include "calc/tiles/tilesourceopen.h"
#include "calc/decode/imagefile.h"
#include "calc/view/viewmath.h"
#include "platform/paintbox.h"
#include "testhelpers.h"
#include "unit/tiles/tilefixture.h"
#include "unit/tiles/localserver.h"

namespace {

using tilefixture::TLayout;

// Each view is painted once from the plain image and once from tiles, and the two surfaces must
// match pixel for pixel. That can hold because image and tiles are both PNG, which loses nothing.
TEST(TiledMapRender, LevelZeroViewsEqualTheImagesOwnAsTilesArrive) {
  tilefixture::EnsureQtCore();
  const std::string dir = testhelpers::ScratchDir("tiledmaprender");
  // WritePyramid below is not handed this image, so the comparison rests on its tiles holding the
  // same 300 x 200 pattern.
  vipsfixture::TImage image = vipsfixture::Pattern(300, 200, 3, VIPS_INTERPRETATION_sRGB);
  const std::string png = dir + "/image.png";
  ASSERT_EQ(vips_image_write_to_file(image.Image, png.c_str(), nullptr), 0);
  TMipMapMap whole;
  whole.LoadFromFile(png);
  struct TCase {
    const char* Name;
    TLayout Layout;
    int Overlap;
  };
  // One layout with overlapping tiles and one without, so a border pixel drawn in the wrong place
  // shows up as a difference.
  const TCase layouts[] = {{"dz", TLayout::DeepZoom, 1}, {"iiif", TLayout::Iiif2, 0}};
  // Views at level 0 (altitude at most twice the box's shorter side): inside,
  // across the left and top edges, across the right and bottom ones, wholly off.
  const TViewPoint views[] = {{150, 100, 120}, {10, 5, 170}, {290, 195, 150}, {-500, 40, 100}};
  for (const TCase& layout : layouts) {
    SCOPED_TRACE(layout.Name);
    TMipMapMap tiled;
    const auto source = OpenTileSource(tilefixture::WritePyramid(dir, layout.Name, 300, 200, layout.Layout, 64, layout.Overlap, ".png"));
    // Each layout gets its own cache, so no tile fetched for one can stand in for the other's.
    // Level 0 takes 300 x 200 x 3 = 180,000 bytes, far below the 64 MiB limit.
    tiled.OpenTiled(std::make_shared<TTiledPyramid>(source, std::make_shared<TTileCache>(uint64_t{64} << 20)));
    EXPECT_EQ(tiled.ImageWidth(), 300);
    EXPECT_EQ(tiled.ImageHeight(), 200);
    EXPECT_EQ(tiled.Levels(), source->LevelCount());
    for (const TViewPoint& view : views) {
      SCOPED_TRACE(view.X);
      for (const bool fast : {false, true}) {
        // The shorter side is 90, so level 0 serves altitudes up to 180, and the highest view here
        // is 170. A smaller box could move a view to a coarser level, where equality is not
        // promised.
        platform::TPaintBox expected(120, 90), got(120, 90);
        const auto paint = [&](const TMipMapMap& map, platform::TPaintBox& box) {
          if (fast) {
            map.PaintViewFast(box, view, true);
          } else {
            map.PaintView(box, view);
          }
        };
        paint(whole, expected);
        // Settle may run the painting more than once, and got keeps what the last run drew. The
        // whole image needs no such wait.
        tiled.Tiled()->Settle([&] { paint(tiled, got); });
        EXPECT_TRUE(testhelpers::SamePixels(expected.Surface(), got.Surface())) << (fast ? "fast" : "filtered");
      }
      EXPECT_TRUE(tiled.TilesMissing(view, 120, 90, 0, 0).Complete());
    }
    // An overview box of the image's size samples level 0 too.
    platform::TPaintBox expected(150, 100), got(150, 100);
    whole.PaintOverview(expected);
    tiled.Tiled()->Settle([&] { tiled.PaintOverview(got); });
    EXPECT_TRUE(testhelpers::SamePixels(expected.Surface(), got.Surface()));
  }
}

// glisko-render's pictures are only whole if Settle draws once more after
// any run that lacked tiles, even when those tiles all arrived before the
// run ended and nothing is pending any more.
TEST(TiledMapRender, SettleDrawsAgainAfterARunWhoseTilesArrivedBeforeItEnded) {
  tilefixture::EnsureQtCore();
  const std::string dir = testhelpers::ScratchDir("tiledmaprender");
  vipsfixture::TImage image = vipsfixture::Pattern(300, 200, 3, VIPS_INTERPRETATION_sRGB);
  ASSERT_EQ(vips_image_write_to_file(image.Image, (dir + "/image.png").c_str(), nullptr), 0);
  TTiledPyramid pyramid(OpenTileSource(tilefixture::WritePyramid(dir, "settle", 300, 200, TLayout::DeepZoom, 64, 0, ".png")),
                        std::make_shared<TTileCache>(uint64_t{64} << 20));
  const TLevelRect all{0, 0, 300, 200};
  platform::TBitmap window;
  TComposeResult last;
  // The first run finds an empty cache, so its window lacks the 5 x 4 = 20 tiles of level 0. It
  // then waits inside the callback until nothing is pending. A Settle that looked only at pending
  // requests would stop there and leave last incomplete; the second run draws from the cache.
  int runs = 0;
  pyramid.Settle([&] {
    ++runs;
    last = pyramid.Compose(0, all, window, 0);
    while (pyramid.Fetcher().Pending() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_TRUE(last.Complete());
  // Exactly two: one run would leave gaps, a third would be wasted drawing.
  EXPECT_EQ(runs, 2);
}

// The city's line carries the same numbers as the --view option, 150, 100 and 120, so both runs
// must write identical files.
TEST(TiledMapRender, GliskoRenderDrawsARemoteMapAndItsCities) {
  const std::string dir = testhelpers::ScratchDir("tiledmaprender");
  vipsfixture::TImage image = vipsfixture::Pattern(300, 200, 3, VIPS_INTERPRETATION_sRGB);
  ASSERT_EQ(vips_image_write_to_file(image.Image, (dir + "/image.png").c_str(), nullptr), 0);
  tilefixture::WritePyramid(dir, "remote", 300, 200, TLayout::DeepZoom, 64, 0, ".png");
  const tilefixture::TLocalServer server(dir);
  // Written once the server exists, since the first line is an address only the server can give.
  testhelpers::WriteBytes(dir + "/remote.txt", server.Url("remote.dzi") + "\nHarbour; 150; 100; 120;\n");
  const std::string render = std::string(GLISKO_RENDER) + " view ";
  const std::string options = " --size 120x90 --no-cache -o ";
  ASSERT_EQ(std::system((render + dir + "/image.png --view 150,100,120" + options + dir + "/a.png").c_str()), 0);
  ASSERT_EQ(std::system((render + dir + "/remote.txt --city Harbour" + options + dir + "/b.png").c_str()), 0);
  EXPECT_EQ(testhelpers::ReadBytes(dir + "/a.png"), testhelpers::ReadBytes(dir + "/b.png"));
  // An address with a scheme that is not supported must end in a non-zero status; the expected
  // message is kept out of the test's output.
  EXPECT_NE(std::system((render + "ftp://127.0.0.1/remote.dzi" + options + dir + "/c.png 2>/dev/null").c_str()), 0);
}

TEST(TiledMapRender, TheLevelRuleStopsAtTheSourcesDeepestLevel) {
  struct TCase {
    double Altitude;
    int Levels, Level;
  };
  // Levels count from 0, so the deepest of 8 is 7 and of 3 is 2, however high the altitude. 1055
  // lies just past 2 x 527 = 1054, the last altitude of level 0, and so gives level 1.
  const TCase cases[] = {
      {1e6, 8, 7}, {1e6, 3, 2}, {1e9, 21, 20}, {1e12, 18, 17}, {300, 1, 0}, {1055, 21, 1},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(LevelFor(c.Altitude, 622, 527, 2, c.Levels), c.Level) << c.Altitude << " " << c.Levels;
  }
}

}  // namespace
