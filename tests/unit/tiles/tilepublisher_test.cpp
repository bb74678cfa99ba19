// Publishing a pyramid as Deep Zoom or IIIF tiles: the tiles are Glisko's own
// levels cut on the layout's grid, the files are those vips dzsave names for
// the same size, and the target folder is never anything but whole.
#include "calc/tiles/tilepublisher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "platform/bitmap.h"
#include "platform/errors.h"
#include "calc/decode/imagefile.h"
#include "testhelpers.h"

namespace {

namespace fs = std::filesystem;
using platform::TBitmap;

// Tests that need a folder at this path create it themselves; the others leave that to the
// publisher.
fs::path Scratch(const std::string& name) { return testhelpers::FreshScratchFile("tilepublisher", name); }

// The reference for one pyramid step: each channel is the mean of a 2 x 2 block, rounded down, so
// 10, 11, 11 and 11 give 43 / 4 = 10. Sizes round down too, 37 x 23 becoming 18 x 11, which drops
// the odd last column and row and keeps every read inside the source. A side of 1 becomes 0, and
// an empty bitmap stays empty.
TBitmap Halved(const TBitmap& source) {
  TBitmap out(source.Width() / 2, source.Height() / 2);
  for (int y = 0; y < out.Height(); ++y) {
    for (int x = 0; x < 3 * out.Width(); ++x) {
      // x counts bytes, not pixels: x = 7 is channel 1 of pixel 2, which reads source pixels 4 and
      // 5.
      const int c = x % 3, sx = 2 * (x / 3);
      const uint8_t* s0 = source.ScanLine(2 * y);
      const uint8_t* s1 = source.ScanLine(2 * y + 1);
      out.ScanLine(y)[x] = static_cast<uint8_t>(
          (s0[3 * sx + c] + s0[3 * sx + 3 + c] + s1[3 * sx + c] + s1[3 * sx + 3 + c]) / 4);
    }
  }
  return out;
}

// Width and height from a PNG's header.
std::pair<int, int> PngSize(const fs::path& file) {
  const std::string bytes = testhelpers::ReadBytes(file.string());
  // A PNG starts with an 8-byte signature and a 4-byte chunk length, so the first chunk's name is
  // at 12, the width at 16 and the height at 20, and 24 bytes are enough. Other files give -1 for
  // both.
  if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0) return {-1, -1};
  auto be32 = [&](size_t at) {
    // PNG numbers have their highest byte first: 0, 0, 1, 44 is 256 + 44 = 300. Each char goes
    // through uint8_t because a signed one above 127 would set all the higher bits.
    return int(uint8_t(bytes[at])) << 24 | int(uint8_t(bytes[at + 1])) << 16 | int(uint8_t(bytes[at + 2])) << 8 |
           int(uint8_t(bytes[at + 3]));
  };
  return {be32(16), be32(20)};
}

// Every file below folder, by its path relative to it, with its PNG size
// ("-" for other files); libvips' own properties file left out.
std::map<std::string, std::string> Listing(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == "vips-properties.xml") continue;
    // A file named .png without a PNG header is listed as -1x-1, so it cannot pass for a proper
    // tile in a comparison.
    const auto size = PngSize(entry.path());
    files[fs::relative(entry.path(), folder).string()] =
        entry.path().extension() == ".png" ? std::to_string(size.first) + "x" + std::to_string(size.second) : "-";
  }
  return files;
}

std::unique_ptr<TMipMapMap> MapOf(const TBitmap& image) {
  auto map = std::make_unique<TMipMapMap>();
  map->LoadFromBitmap(image);
  return map;
}

// The values stand in the order TOptions takes them. Tests vary the layout, tile size and name;
// the address is the same for all.
TTilePublisher::TOptions Options(TTileLayout layout, int tileSize, const std::string& name = "map") {
  return {layout, tileSize, name, "https://example.com/iiif/map"};
}

struct TSize {
  int Width, Height, TileSize;
};

// Publishes each image in both layouts and compares each tile, pixel by pixel, with one cut from
// the reference halvings. The layouts round level sizes up while the pyramid rounds down, so a
// level may be one column or row short: 37 x 23 is 19 x 12 at level 1 in the layout but 18 x 11 in
// the pyramid, and column 18 and row 11 must be black.
TEST(TilePublisher, TilesAreGliskoLevelsWithBlackWhereTheLayoutsLevelIsLarger) {
  // Odd sizes at every level, one that divides into tiles, a 1 x 1 image,
  // and one with levels past the pyramid's eighth that still hold pixels.
  for (const TSize size : {TSize{1, 1, 16}, TSize{37, 23, 16}, TSize{64, 64, 16}, TSize{100, 17, 16},
                           TSize{600, 520, 256}}) {
    const TBitmap image = testhelpers::Noise(size.Width, size.Height, 7);
    // Forty entries are more than any size here has levels (600 x 520 has 11 in Deep Zoom), so
    // levels[k] below always exists. The later ones are empty bitmaps.
    std::vector<TBitmap> levels{image};  // the design's halvings, floor sizes
    while (levels.size() < 40) levels.push_back(Halved(levels.back()));
    const auto map = MapOf(image);
    for (const TTileLayout layout : {TTileLayout::DeepZoom, TTileLayout::Iiif3}) {
      SCOPED_TRACE(testing::Message() << size.Width << "x" << size.Height << " tiles " << size.TileSize
                                      << (layout == TTileLayout::DeepZoom ? " dzi" : " iiif3"));
      const fs::path folder = Scratch("out");
      TTilePublisher::Publish(*map, folder.string(), Options(layout, size.TileSize));
      const int count = TTilePublisher::LevelCount(layout, size.Width, size.Height, size.TileSize);
      size_t tiles = 0;
      for (int k = 0; k < count; ++k) {
        const int64_t s = int64_t{1} << k;
        // Division rounding up: 37 pixels at s = 2 give (37 + 1) / 2 = 19.
        const int lw = int((size.Width + s - 1) / s), lh = int((size.Height + s - 1) / s);
        for (int ty = 0; ty * size.TileSize < lh; ++ty) {
          for (int tx = 0; tx * size.TileSize < lw; ++tx, ++tiles) {
            const int x0 = tx * size.TileSize, y0 = ty * size.TileSize;
            // The last tile of a row or column holds only what is left: a level 19 wide in tiles
            // of 16 has a second tile 3 wide.
            const int w = std::min(size.TileSize, lw - x0), h = std::min(size.TileSize, lh - y0);
            fs::path file;
            if (layout == TTileLayout::DeepZoom) {
              // Deep Zoom numbers its levels from the smallest up, while k counts from full size
              // down. With 7 levels, k = 0 is folder 6.
              file = folder / "map_files" / std::to_string(count - 1 - k) /
                     (std::to_string(tx) + "_" + std::to_string(ty) + ".png");
            } else {
              // IIIF names a tile by the region it covers in full-size pixels, cut at the image's
              // edge, then by its own size. For 37 x 23 in tiles of 16, tile (1, 0) at k = 1 has a
              // span of 32 and is 32,0,5,23/3,12/0/default.png.
              const int64_t span = size.TileSize * s;
              file = folder /
                     (std::to_string(tx * span) + "," + std::to_string(ty * span) + "," +
                      std::to_string(std::min<int64_t>(span, size.Width - tx * span)) + "," +
                      std::to_string(std::min<int64_t>(span, size.Height - ty * span))) /
                     (std::to_string(w) + "," + std::to_string(h)) / "0" / "default.png";
            }
            SCOPED_TRACE(file.string());
            const TBitmap tile = platform::ReadBitmapFile(file.string());
            ASSERT_EQ(tile.Width(), w);
            ASSERT_EQ(tile.Height(), h);
            const TBitmap& level = levels[k];
            TBitmap expected(w, h);
            for (int y = 0; y < h; ++y) {
              for (int x = 0; x < 3 * w; ++x) {
                // Tested before the level is read, since a row or column past the pyramid's
                // smaller level has no pixels to read.
                const bool inside = y0 + y < level.Height() && x0 + x / 3 < level.Width();
                expected.ScanLine(y)[x] = inside ? level.ScanLine(y0 + y)[3 * x0 + x] : 0;
              }
            }
            ASSERT_TRUE(testhelpers::SamePixels(tile, expected));
          }
        }
      }
      // Nothing but the tiles, the description and the marker.
      EXPECT_EQ(Listing(folder).size(), tiles + 2);
    }
  }
}

// Publishes with our code and with the vips command line, then compares the two lists of file
// names and PNG sizes. Pixels are left out, as the two scale differently. The vips program must be
// on the path.
TEST(TilePublisher, WritesTheFilesVipsDzsaveNamesForTheSameSize) {
  for (const TSize size : {TSize{300, 200, 128}, TSize{1000, 700, 256}, TSize{5000, 3, 512}, TSize{1, 1, 16}}) {
    const fs::path image = Scratch("image.png");
    platform::WriteBitmapFile(image.string(), testhelpers::Noise(size.Width, size.Height, 3));
    const auto map = MapOf(testhelpers::Noise(size.Width, size.Height, 3));
    for (const std::string layout : {"dz", "iiif3"}) {
      SCOPED_TRACE(testing::Message() << size.Width << "x" << size.Height << " " << layout);
      const fs::path ours = Scratch("ours"), vips = Scratch("vips");
      // Only the folder for vips is made beforehand; Publish creates its own.
      fs::create_directories(vips);
      TTilePublisher::Publish(*map, ours.string(),
                              Options(layout == "dz" ? TTileLayout::DeepZoom : TTileLayout::Iiif3, size.TileSize,
                                      "image"));
      const std::string command = "vips dzsave " + image.string() + " " + (vips / "image").string() + " --layout " +
                                  layout + " --tile-size " + std::to_string(size.TileSize) +
                                  " --overlap 0 --suffix .png";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      auto ourFiles = Listing(ours);
      // For Deep Zoom, vips puts image.dzi and image_files side by side in the folder; for IIIF it
      // makes a folder called image with everything inside.
      const auto theirFiles = layout == "dz" ? Listing(vips) : Listing(vips / "image");
      // The marker is ours alone, so it has to go before the lists are compared. Erasing exactly
      // one entry also proves that it was written.
      ASSERT_EQ(ourFiles.erase(TTilePublisher::MarkerName), 1u);
      if (layout == "dz") {
        const std::string dzi = testhelpers::ReadBytes((ours / "image.dzi").string());
        for (const std::string& attribute : std::vector<std::string>{"Format=\"png\"", "Overlap=\"0\"", "TileSize=\"" + std::to_string(size.TileSize) + "\"",
              "Width=\"" + std::to_string(size.Width) + "\"", "Height=\"" + std::to_string(size.Height) + "\""}) {
          EXPECT_NE(dzi.find(attribute), std::string::npos) << attribute;
        }
      } else {
        // Our info.json lists every level written, so its scale factors
        // are those the tile names imply.
        const std::string info = testhelpers::ReadBytes((ours / "info.json").string());
        std::set<int64_t> implied;
        for (const auto& [name, png] : ourFiles) {
          // x,y,w,h/tw,th/0/default.png: the region's width w and the tile's tw.
          long long x = 0, y = 0, w = 0, h = 0, tw = 0, th = 0;
          int end = 0;
          // %n stores how many characters were read and is not counted in the result, so six
          // numbers with end at the name's length mean the whole name matched. info.json fails at
          // the first number and is passed over.
          if (std::sscanf(name.c_str(), "%lld,%lld,%lld,%lld/%lld,%lld/0/default.png%n", &x, &y, &w, &h, &tw, &th, &end) == 6 &&
              end == static_cast<int>(name.size())) {
            const int64_t region = w, tile = tw;
            // Finds the smallest power of two that scales the region's width to the tile's,
            // rounding up: a region 300 wide in a tile of 75 gives 4. It ends because each tile's
            // width comes from such a division.
            int64_t s = 1;
            while ((region + s - 1) / s != tile) s *= 2;
            implied.insert(s);
          }
        }
        std::string factors;
        // The set is in ascending order, as the factors in info.json must be to match: 300 x 200
        // in tiles of 128 gives 1, 2, 4.
        for (const int64_t s : implied) factors += (factors.empty() ? "" : ", ") + std::to_string(s);
        EXPECT_NE(info.find("\"scaleFactors\": [" + factors + "]"), std::string::npos) << info;
        // The comma after the number keeps a longer one with the same first digits from matching.
        EXPECT_NE(info.find("\"width\": " + std::to_string(size.Width) + ","), std::string::npos) << info;
        EXPECT_NE(info.find("\"height\": " + std::to_string(size.Height) + ","), std::string::npos) << info;
      }
      EXPECT_EQ(ourFiles, theirFiles);
    }
  }
}

// What a folder holds, each entry's path and kind, for "left as it was".
std::set<std::string> Snapshot(const fs::path& folder) {
  std::set<std::string> entries;
  // symlink_status looks at the entry itself and not at what a link leads to. A missing folder
  // gives the same empty set as an empty one.
  if (!fs::exists(fs::symlink_status(folder))) return entries;
  // A plain file is recorded with its contents, so overwriting it would show; for files inside a
  // folder only the paths are kept.
  if (!fs::is_directory(fs::symlink_status(folder))) return {"a file: " + testhelpers::ReadBytes(folder.string())};
  // The iterator does not descend into linked folders, so a link appears as one entry, marked as
  // such.
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    entries.insert(fs::relative(e.path(), folder).string() + (e.is_symlink() ? " link" : ""));
  }
  return entries;
}

// Each case puts the target into some state, then publishes over it. An accepted target must end
// up as the new pyramid alone, and a refused one must throw and stay as it was. Having been
// written by the publisher is not enough: an added file or a tile folder turned into a link makes
// it refuse.
TEST(TilePublisher, ReplacesOnlyAnEmptyFolderOrAPyramidItWrote) {
  const auto map = MapOf(testhelpers::Noise(40, 30, 1));
  const auto publish = [&](const fs::path& target, TTileLayout layout, const std::string& name = "map") {
    TTilePublisher::Publish(*map, target.string(), Options(layout, 16, name));
  };
  struct TCase {
    const char* Name;
    std::function<void(const fs::path&)> Prepare;
    bool Accepted;
  };
  const std::vector<TCase> cases{
      {"missing", [](const fs::path&) {}, true},
      {"empty folder", [](const fs::path& t) { fs::create_directory(t); }, true},
      {"earlier pyramid of another layout",
       [&](const fs::path& t) { publish(t, TTileLayout::DeepZoom, "old"); }, true},
      {"a user's file", [](const fs::path& t) {
         fs::create_directory(t);
         testhelpers::WriteBytes((t / "notes.txt").string(), "mine");
       }, false},
      {"earlier pyramid with a user's file added", [&](const fs::path& t) {
         publish(t, TTileLayout::Iiif3);
         testhelpers::WriteBytes((t / "notes.txt").string(), "mine");
       }, false},
      {"a pyramid another program wrote", [](const fs::path& t) {
         fs::create_directories(t / "a_files" / "0");
         testhelpers::WriteBytes((t / "a.dzi").string(), "<Image/>");
       }, false},
      {"earlier pyramid whose tile folder is a link", [&](const fs::path& t) {
         publish(t, TTileLayout::DeepZoom, "a");
         // The real tile folder moves next to the target and a link takes its place, so the
         // pyramid still looks complete to anything that follows links.
         fs::rename(t / "a_files", t.parent_path() / "elsewhere");
         fs::create_directory_symlink(t.parent_path() / "elsewhere", t / "a_files");
       }, false},
      {"a file", [](const fs::path& t) { testhelpers::WriteBytes(t.string(), "a file"); }, false},
  };
  ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh parent for each case, so that whatever is found beside the target at the end was
    // left by this case.
    const fs::path parent = Scratch("parent");
    fs::create_directory(parent);
    const fs::path target = parent / "pyramid";
    c.Prepare(target);
    const auto before = Snapshot(target);
    if (c.Accepted) {
      ASSERT_NO_THROW(publish(target, TTileLayout::Iiif3));
      EXPECT_TRUE(fs::exists(target / "info.json"));
      // Matters for the case that first published a Deep Zoom pyramid called old: replacing must
      // remove the earlier files, not add to them.
      EXPECT_FALSE(fs::exists(target / "old.dzi"));
      // With the umask of 022 set above, a folder's 0777 becomes 0755: all rights for the owner,
      // reading and entering for the rest.
      EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec);  // the web server reads it
    } else {
      EXPECT_THROW(publish(target, TTileLayout::Iiif3), platform::EGliskoError);
      EXPECT_EQ(Snapshot(target), before);
    }
    // No half-written pyramid is left beside it.
    for (const auto& e : fs::directory_iterator(parent)) {
      // The folder called elsewhere comes from the link case, which moved the tiles there itself.
      EXPECT_TRUE(e.path().filename() == "pyramid" || e.path().filename() == "elsewhere") << e.path();
    }
  }
}

TEST(TilePublisher, ReplacingAPyramidRemovesLinksNotWhatTheyPointAt) {
  const auto map = MapOf(testhelpers::Noise(40, 30, 1));
  const fs::path parent = Scratch("parent"), keep = Scratch("keep");
  fs::create_directories(parent);
  fs::create_directories(keep);
  testhelpers::WriteBytes((keep / "precious.txt").string(), "keep me");
  TTilePublisher::Publish(*map, (parent / "p").string(), Options(TTileLayout::DeepZoom, 16));
  // The link sits deep inside the earlier pyramid, in the folder of its smallest level, so
  // removing that pyramid has to deal with it on the way.
  fs::create_directory_symlink(keep, parent / "p" / "map_files" / "0" / "link");
  TTilePublisher::Publish(*map, (parent / "p").string(), Options(TTileLayout::DeepZoom, 16));
  // Asks about the link itself; a plain exists would follow it and report on the folder it leads
  // to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(parent / "p" / "map_files" / "0" / "link")));
  EXPECT_EQ(testhelpers::ReadBytes((keep / "precious.txt").string()), "keep me");
}

TEST(TilePublisher, RefusesWhatItCannotWrite) {
  const auto map = MapOf(testhelpers::Noise(40, 30, 1));
  // The folder missing is never created, so the target has no parent. Publish must refuse, and
  // must not create the parent on the way, as the check after it shows.
  const fs::path missingParent = Scratch("missing") / "pyramid";
  EXPECT_THROW(TTilePublisher::Publish(*map, missingParent.string(), Options(TTileLayout::DeepZoom, 16)),
               platform::EGliskoError);
  EXPECT_FALSE(fs::exists(missingParent.parent_path()));
  // One step outside each end of the accepted range.
  for (const int tileSize : {TTilePublisher::MinTileSize - 1, TTilePublisher::MaxTileSize + 1}) {
    EXPECT_THROW(TTilePublisher::Publish(*map, Scratch("t").string(), Options(TTileLayout::Iiif3, tileSize)),
                 platform::EGliskoError);
  }
  // The name becomes part of the file and folder names in the target, so an empty one, the two dot
  // names and one with a separator are refused.
  for (const std::string name : {"", ".", "..", "a/b"}) {
    EXPECT_THROW(TTilePublisher::Publish(*map, Scratch("t").string(), Options(TTileLayout::DeepZoom, 16, name)),
                 platform::EGliskoError)
        << name;
  }
  // A map that has loaded no image has nothing to publish.
  EXPECT_THROW(TTilePublisher::Publish(TMipMapMap(), Scratch("t").string(), Options(TTileLayout::DeepZoom, 16)),
               platform::EGliskoError);
}

// The name is the last part of the path without its last extension: a.b.tif gives a.b, and leading
// folders, even .. ones, are dropped. A leading dot is not an extension, so .hidden stays whole.
// Where nothing usable is left, as for an empty path, a bare slash or ..jpg, the name is map,
// which Publish accepts.
TEST(TilePublisher, DeepZoomNameIsTheImagesOwnNeverAFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/maps/city.jpg", "city"}, {"city", "city"},          {"../../up/evil.png", "evil"}, {"a.b.tif", "a.b"},
      {"dir/.hidden", ".hidden"}, {"/x/..jpg", "map"},       {"/", "map"},                 {"", "map"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(TTilePublisher::NameFromImagePath(path), name) << path;
}

// Deep Zoom halves down to 1 x 1: 300 needs nine halvings, rounding up, so ten levels. IIIF stops
// once the image fits in one tile: 300, 150, 75 in tiles of 128 is three levels, and 257 needs a
// second level where 256 does not.
TEST(TilePublisher, LevelCounts) {
  struct TCount {
    TTileLayout Layout;
    // 64 bits wide, because one case is 2^40 pixels across, which takes 40 halvings and so 41
    // levels.
    int64_t Width, Height;
    int TileSize, Levels;
  };
  for (const TCount c : {TCount{TTileLayout::DeepZoom, 1, 1, 256, 1}, TCount{TTileLayout::DeepZoom, 2, 1, 256, 2},
                         TCount{TTileLayout::DeepZoom, 300, 200, 128, 10},
                         TCount{TTileLayout::DeepZoom, int64_t{1} << 40, 3, 256, 41},
                         TCount{TTileLayout::Iiif3, 256, 256, 256, 1}, TCount{TTileLayout::Iiif3, 257, 1, 256, 2},
                         TCount{TTileLayout::Iiif3, 300, 200, 128, 3}}) {
    EXPECT_EQ(TTilePublisher::LevelCount(c.Layout, c.Width, c.Height, c.TileSize), c.Levels)
        << c.Width << "x" << c.Height;
  }
}

}  // namespace
