#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "calc/draw/bilinear.h"
#include "calc/pyramid/buildsettings.h"
#include "calc/pyramid/pyramidlayout.h"
#include "calc/tiles/tiledpyramid.h"
#include "calc/decode/rowsource.h"
#include "calc/view/viewpoint.h"
#include "platform/bitmap.h"
#include "platform/paintbox.h"
#include "platform/rect.h"

// The map image as a pyramid of eight levels, each half the size of the one
// before (sized and placed as TPyramidLayout says), and the renderers that
// turn views of it into pixels: the pyramid's own code is here, in
// calc/pyramid/, the renderers' in calc/draw/ (filteredview, fastview,
// overview).
//
// A pyramid is built by Build, on any one thread; a complete one is only
// ever read. While Build runs on the loading thread, the user-interface
// thread may render the rows built so far, and only those: the renderers
// read the rows RowsBuilt reports and draw the rest black. Nothing else of a
// pyramid being built may be touched until LevelsAllocated is true, and the
// pyramid must outlive the Build that fills it.
class TMipMapMap {
 public:
  static constexpr int LevelCount = TPyramidLayout::LevelCount;
  // Per level, the rows built so far, in level-k rows: those from the top,
  // and a lower band that grows at the same time when the row source decodes
  // two bands at once (see IRowSink). Written by Build's threads; a reader
  // loads LowerEnd before LowerFirst, which is stored first.
  struct TRowsReady {
    std::array<std::atomic<int>, LevelCount> Top{};         // rows 0 to Top - 1
    std::array<std::atomic<int>, LevelCount> LowerFirst{};  // and rows LowerFirst to LowerEnd - 1
    std::array<std::atomic<int>, LevelCount> LowerEnd{};
  };

  TMipMapMap();
  virtual ~TMipMapMap();
  TMipMapMap(const TMipMapMap&) = delete;
  TMipMapMap& operator=(const TMipMapMap&) = delete;

  // Decodes the JPEG file at path into level 0 and rebuilds levels 1 to 7,
  // or, with a pyramid cache in settings, maps the pyramid kept from an
  // earlier decode of the same file. Errors: "Cannot open file %s"; "JPEG error #%d"
  // from the decoder; a message naming the size when the pyramid fits
  // neither in memory nor on disc. On any error the pyramid is exactly as it
  // was before the call.
  void LoadFromJPEG(const std::string& path, const TBuildSettings& settings = {});
  // The same from JPEG bytes in memory.
  void LoadFromJPEG(const uint8_t* data, size_t size, const TBuildSettings& settings = {});
  // Decodes an image file of any other format (PNG, TIFF, WebP, JPEG 2000,
  // GIF, ...) with libvips into level 0 and rebuilds levels 1 to 7, with the
  // same memory check and message as for JPEG. Other errors: "Cannot open
  // file %s", "Cannot read image file %s: ...". Unchanged on any error.
  void LoadFromVips(const std::string& path, const TBuildSettings& settings = {});
  // The same from the bytes of an image file in memory.
  void LoadFromVips(const uint8_t* data, size_t size, const TBuildSettings& settings = {});
  // Opens the map image at path with the decoder DecoderFor chooses.
  // Returns the warning for a damaged image (see DamageWarning), else "".
  std::string LoadFromFile(const std::string& path, const TBuildSettings& settings = {});
  // Builds this pyramid, which must be empty, from source, building levels
  // 1 to 7 as the rows of level 0 arrive, within the settings' memory limit;
  // with a pyramid cache in settings, maps the pyramid kept from an earlier
  // decode of the source's file instead, or keeps this one, and backs levels
  // over the memory limit with a file. Returns
  // false, leaving the pyramid partly built, as soon as it sees *cancel set.
  // Throws the source's errors, and the message naming the size when the
  // pyramid fits neither in memory nor on disc (checked before anything
  // image-sized is allocated); the pyramid must then be dropped.
  bool Build(TRowSource& source, const TBuildSettings& settings = {}, const std::atomic<bool>* cancel = nullptr);
  // Exchanges two pyramids that no Build is filling.
  void Swap(TMipMapMap& other);
  // The levels have their sizes (Build has read the header): ImageWidth,
  // ImageHeight and the renderers may be used while Build goes on.
  bool LevelsAllocated() const { return FAllocated.load(std::memory_order_acquire); }
  // Rows of level k, from the top, that are built and may be read (level-k
  // rows): all of them in a complete pyramid.
  int RowsReady(int k) const { return FReady.Top[k].load(std::memory_order_acquire); }
  // Rows y0 to y1 of level k are built and may be read: from the top, or in
  // the lower band that a two-band decode grows at the same time.
  bool RowsBuilt(int k, int64_t y0, int64_t y1) const;
  // How many rows of level k are built, in both bands.
  int RowsBuiltCount(int k) const;

  // Makes level0 (24-bit) the image and rebuilds levels 1 to 7 from it; for
  // callers that have pixels already (tests, tools), within the settings'
  // memory limit. Unchanged on error.
  void LoadFromBitmap(platform::TBitmap level0, const TBuildSettings& settings = {});

  // Bytes of the eight levels of an image of width x height.
  static uint64_t PyramidBytes(int width, int height);

  int ImageWidth() const;   // level-0 pixels; 0 while empty
  int ImageHeight() const;  // level-0 pixels; 0 while empty
  bool IsEmpty() const;     // level 0 less than 1 pixel high
  const platform::TBitmap& Level(int k) const { return FLevels[k]; }

  // Makes this pyramid a tiled map's (replacing whatever it held): its
  // levels are the source's own, as many as it has, drawn from the tiles
  // kept, with the design's level rule and renderers (the deepest level
  // clamped to the source's).
  void OpenTiled(std::shared_ptr<TTiledPyramid> tiled);
  // The tiled map's pyramid; null for an image decoded whole.
  const std::shared_ptr<TTiledPyramid>& Tiled() const { return FTiled; }
  // Levels the renderers choose from: eight, or the tiled source's.
  int Levels() const;
  // Tiles that the filtered view of view in a target of width x height and
  // the overview box of overviewWidth x overviewHeight lack; none for an
  // image decoded whole.
  TComposeResult TilesMissing(TViewPoint view, int width, int height, int overviewWidth, int overviewHeight) const;

  // The filtered (bilinear) view over the whole box; nothing while empty.
  void PaintView(platform::TPaintBox& box, TViewPoint view) const;
  // The same picture into every pixel of target (whose size the caller set);
  // kernel lets the tests compare the fast code with the plain loop.
  void RenderViewToBitmap(platform::TBitmap& target, TViewPoint view,
                          TBilinear::TKernel kernel = TBilinear::TKernel::Auto) const;
  // The moving view: black bands and one stretch of one level.
  void PaintViewFast(platform::TPaintBox& box, TViewPoint view, bool filter) const;
  // The overview's level for a box of width x height: the finest level at
  // most twice the box's size each way, or 7 (or the coarsest level that is
  // not empty, for boxes so small that level 7 has no pixels).
  int OverviewLevel(int width, int height) const;
  // The whole image over the whole overview box, filtered; no frame.
  void PaintOverview(platform::TPaintBox& box, TBilinear::TKernel kernel = TBilinear::TKernel::Auto) const;
  // Erases oldFrame and draws the inverting red frame of view for a map box of
  // mapWidth x mapHeight; returns the new frame in overview-box pixels.
  platform::TRect DrawViewFrame(platform::TPaintBox& box, platform::TRect oldFrame, TViewPoint view,
                                int mapWidth, int mapHeight) const;

 private:
  // Builds a new pyramid from source and, once it is whole, swaps it in;
  // returns the warning for a damaged image, else "".
  std::string LoadFrom(TRowSource& source, const TBuildSettings& settings);
  void BuildLevels();
  // Every row of every level is there.
  void MarkBuilt();
  // The pixels of level k from column x0 and row y0 up to x1 and y1
  // (exclusive; level-k pixels, clipped to the level): the level itself for
  // an image decoded whole, a window composed of tiles for a tiled map.
  struct TLevelWindow {
    const platform::TBitmap* Pixels = nullptr;  // level-k pixels from (X, Y) on; owned by the pyramid or by Own
    int64_t X = 0;                              // level-k column of Pixels' column 0
    int64_t Y = 0;                              // level-k row of Pixels' row 0
    int64_t Width = 0;                          // the whole level's width, level-k pixels
    int64_t Height = 0;                         // the whole level's height, level-k pixels
    platform::TBitmap Own;                      // a composed window's pixels
  };
  void Window(int k, int64_t x0, int64_t y0, int64_t x1, int64_t y1, TLevelWindow& window) const;
  // Rows y0 to y1 of level k lie in window and may be read: built, for an
  // image still being decoded; composed, for a tiled map.
  bool RowsReadable(const TLevelWindow& window, int k, int64_t y0, int64_t y1) const;
  // Filtered sampling of a view into every pixel of target.
  void RenderInto(platform::TBitmap& target, const TViewPoint& view, TBilinear::TKernel kernel) const;

  TPyramidLayout::TLevels FLevels;  // level k in level-k pixels, owned
  TRowsReady FReady;                // per level: rows built, level-k rows; written by Build's threads
  std::atomic<bool> FAllocated{false};  // FLevels have their sizes; set by Build's thread
  std::shared_ptr<TTiledPyramid> FTiled;  // a tiled map's levels; null for an image decoded whole
};
