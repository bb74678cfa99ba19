/*
 * Fills a mipmap pyramid from a row source, a bitmap or a tiled description, and answers which of
 * its rows can be drawn. For a row source, Build maps a cached pyramid if there is one; otherwise
 * it checks the size, allocates the levels and lets a TLevelBuilder halve rows as the sink reports
 * them. Progress is published through the atomics FReady and FAllocated, so another thread can
 * follow it during Build. The loaders fill a fresh object and Swap it in once it is complete. When
 * FTiled is set, size and pixel queries go to it instead of FLevels.
 */
#include "calc/pyramid/mipmapmap.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "calc/decode/imageformats.h"
#include "calc/decode/jpegrowsource.h"
#include "calc/decode/vipsrowsource.h"
#include "calc/pyramid/halving.h"
#include "calc/pyramid/levelblock.h"
#include "calc/pyramid/levelbuilder.h"
#include "calc/pyramid/memorylimit.h"
#include "calc/view/viewmath.h"
#include "platform/errors.h"
#include "platform/tickcount.h"

using platform::EGliskoError;
using platform::TBitmap;

namespace {

// Tells the level builder about the rows a source writes.
class TBuildSink : public IRowSink {
 public:
  TBuildSink(TLevelBuilder& builder, const std::atomic<bool>* cancel) : FBuilder(builder), FCancel(cancel) {}
  void RowsWritten(int rows) override { FBuilder.Decoded(rows); }
  void TwoBandsStarting() override { FBuilder.TwoBands(); }
  // May run on the lower band's thread while RowsWritten runs on the other; the builder's atomics
  // and locks allow for that.
  void LowerRowsWritten(int first, int end) override { FBuilder.DecodedLower(first, end); }
  // Relaxed is enough, because the flag carries no other data with it. A null pointer means the
  // load cannot be cancelled.
  bool Cancelled() const override { return FCancel && FCancel->load(std::memory_order_relaxed); }

 private:
  TLevelBuilder& FBuilder;
  const std::atomic<bool>* FCancel;  // set by whoever cancels the load; may be null
};

}  // namespace

TMipMapMap::TMipMapMap() = default;
TMipMapMap::~TMipMapMap() = default;

uint64_t TMipMapMap::PyramidBytes(int width, int height) { return TPyramidLayout::For(width, height, 1).Bytes; }

// Returns false when cancelled, throws when the image does not fit, and returns true once every
// level is complete. After a cancel during decoding the levels are allocated but partly filled, so
// the result is not a whole pyramid.
bool TMipMapMap::Build(TRowSource& source, const TBuildSettings& settings, const std::atomic<bool>* cancel) {
  // A pyramid kept from an earlier decode of the same file is mapped instead.
  const std::shared_ptr<TPyramidCache>& cache = settings.Cache;
  const std::string path = source.FilePath();
  std::optional<TImageIdentity> image;
  if (cache && !path.empty()) {
    image = TImageIdentity::Of(path, source.OpenFile());
    // A hit returns before the header is read, so the memory checks below do not apply to a mapped
    // pyramid.
    if (const auto kept = cache->Find(*image)) {
      FLevels = kept->Layout.Place(kept->Memory->Data(), kept->Memory);
      MarkBuilt();
      return true;
    }
  }
  // How long building takes decides whether the pyramid is kept.
  const uint32_t started = platform::GetTickCount();
  const TImageHeader header = source.ReadHeader();
  // A negative side becomes 0 here; cast to uint64_t further down it would turn into an enormous
  // size.
  const int width = std::max(header.Width, 0);
  const int height = std::max(header.Height, 0);
  // Check the claimed size before anything image-sized is allocated. Levels
  // that do not fit in memory can live in a file of the cache's folder; the
  // decoder's own memory cannot.
  const uint64_t limit = settings.Limit();
  const uint64_t pyramid = PyramidBytes(width, height);
  const bool fits = pyramid + header.DecoderBytes <= limit;
  // With a limit of 4 GB, a 5 GB pyramid and a decoder needing 1 GB go on if there is a cache and
  // fail without one; a decoder needing 5 GB fails either way.
  if (header.DecoderBytes > limit || (!fits && !cache)) {
    throw EGliskoError(TooLargeMessage(static_cast<uint64_t>(width), static_cast<uint64_t>(height)),
                       path.empty() ? std::string() : platform::MessageFileName(path));
  }
  if (cancel && cancel->load()) return false;
  const TPyramidLayout layout = TPyramidLayout::For(width, height);
  // Dropped without its Commit on a cancel or an error: no file is left.
  const std::unique_ptr<TPyramidCache::TBacking> backing =
      cache ? cache->Prepare(image ? &*image : nullptr, layout, fits) : nullptr;
  // Prepare may give no backing even with a cache. That is an error only for a pyramid too big for
  // memory; one that fits falls through to Allocate.
  if (!fits && !backing) {
    throw EGliskoError(NoDiscSpaceMessage(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
  }
  std::shared_ptr<TLevelBlock> block;
  FLevels = backing ? layout.Place(backing->Memory()->Data(), backing->Memory())
                    : TLevelBlock::Allocate(width, height, block);
  // Set after FLevels and before decoding starts: a thread that sees the flag with acquire also
  // sees the level bitmaps, and can draw rows while they arrive.
  FAllocated.store(true, std::memory_order_release);
  // Stopped and joined before the levels can be dropped, on every path.
  TLevelBuilder builder(FLevels, FReady, fits);
  TBuildSink sink(builder, cancel);
  // The subtraction cannot wrap: without backing the pyramid is known to fit, or the check above
  // would have thrown. With a limit of 8 GB and 3 GB of levels in memory, 5 GB is passed on.
  source.ReadRows(FLevels[0], limit - (backing ? 0 : pyramid), sink);
  if (sink.Cancelled()) return false;
  // Has to come before MarkBuilt, which declares every row of every level finished.
  builder.Finish();
  MarkBuilt();
  if (backing) {
    // A damaged image's pyramid is shown, never kept.
    if (source.Damage().empty()) {
      // A negative tick difference is raised to 0, since the cast would make it a huge build time.
      backing->Commit(static_cast<uint32_t>(std::max(platform::TickDiff(platform::GetTickCount(), started), 0)));
    }
  } else {
    // Reached only by a complete pyramid; after a cancel or an exception the block is unmapped
    // instead of kept for the next Allocate.
    block->KeepWhenReleased();
  }
  return true;
}

// Exchanges the contents piece by piece, not in one atomic step, so no other thread may be using
// either object. A TLevelBuilder refers to FLevels and FReady, so Build must have returned as
// well.
void TMipMapMap::Swap(TMipMapMap& other) {
  FLevels.swap(other.FLevels);
  FTiled.swap(other.FTiled);
  for (int k = 0; k < LevelCount; ++k) {
    const auto swap = [](std::atomic<int>& a, std::atomic<int>& b) {
      const int mine = a.load();
      a.store(b.load());
      b.store(mine);
    };
    swap(FReady.Top[k], other.FReady.Top[k]);
    swap(FReady.LowerFirst[k], other.FReady.LowerFirst[k]);
    swap(FReady.LowerEnd[k], other.FReady.LowerEnd[k]);
  }
  const bool allocated = FAllocated.load();
  FAllocated.store(other.FAllocated.load());
  other.FAllocated.store(allocated);
}

// Both y0 and y1 are included. With Top at 100 and a lower band of rows 500 to 599, rows 0 to 99
// and 500 to 599 pass, but 90 to 510 fails because of the gap. LowerEnd is loaded before
// LowerFirst, the reverse of the order StartLower stores them in, so a new end is never paired
// with an older first.
bool TMipMapMap::RowsBuilt(int k, int64_t y0, int64_t y1) const {
  if (y1 < FReady.Top[k].load(std::memory_order_acquire)) return true;
  const int64_t end = FReady.LowerEnd[k].load(std::memory_order_acquire);
  return y1 < end && y0 >= FReady.LowerFirst[k].load(std::memory_order_acquire);
}

int TMipMapMap::RowsBuiltCount(int k) const {
  const int top = FReady.Top[k].load(std::memory_order_acquire);
  const int end = FReady.LowerEnd[k].load(std::memory_order_acquire);
  const int first = FReady.LowerFirst[k].load(std::memory_order_acquire);
  // Counts rows the two bands share once. Top 100 with a lower band from 500 to 600 gives 200;
  // once Top is 550, it gives 550 + 50 = 600.
  return top + std::max(0, end - std::max(first, top));
}

void TMipMapMap::MarkBuilt() {
  for (int k = 0; k < LevelCount; ++k) FReady.Top[k].store(FLevels[k].Height(), std::memory_order_release);
  FAllocated.store(true, std::memory_order_release);
}

// Damage is returned as a warning, not thrown, and the damaged picture is still swapped in; an
// empty string means none was found. The previous pyramid stays until fresh goes out of scope, so
// both exist during the load.
std::string TMipMapMap::LoadFrom(TRowSource& source, const TBuildSettings& settings) {
  // Built aside, so that a failure leaves this pyramid as it was.
  TMipMapMap fresh;
  fresh.Build(source, settings);
  Swap(fresh);
  const std::string damage = source.Damage();
  return damage.empty() ? damage : DamageWarning(source.FilePath(), damage);
}

void TMipMapMap::LoadFromJPEG(const std::string& path, const TBuildSettings& settings) {
  TJpegRowSource source(path);
  LoadFrom(source, settings);
}

void TMipMapMap::LoadFromJPEG(const uint8_t* data, size_t size, const TBuildSettings& settings) {
  TJpegRowSource source(data, size);
  LoadFrom(source, settings);
}

void TMipMapMap::LoadFromVips(const std::string& path, const TBuildSettings& settings) {
  TVipsRowSource source(path);
  LoadFrom(source, settings);
}

void TMipMapMap::LoadFromVips(const uint8_t* data, size_t size, const TBuildSettings& settings) {
  TVipsRowSource source(data, size);
  LoadFrom(source, settings);
}

std::string TMipMapMap::LoadFromFile(const std::string& path, const TBuildSettings& settings) {
  return LoadFrom(*ImageRowSource(path), settings);
}

void TMipMapMap::LoadFromBitmap(TBitmap level0, const TBuildSettings& settings) {
  if (PyramidBytes(level0.Width(), level0.Height()) > settings.Limit()) {
    throw EGliskoError(TooLargeMessage(static_cast<uint64_t>(level0.Width()), static_cast<uint64_t>(level0.Height())));
  }
  TMipMapMap fresh;
  fresh.FLevels[0] = std::move(level0);
  fresh.BuildLevels();
  fresh.MarkBuilt();
  Swap(fresh);
}

void TMipMapMap::BuildLevels() {
  // Ascending order matters, as each level is made from the one before it.
  for (int k = 1; k < LevelCount; ++k) HalveInto(FLevels[k - 1], FLevels[k]);
}

// A description's sides are at most 2^30 (MaxTiledSide), so they fit an int.
int TMipMapMap::ImageWidth() const {
  return FTiled ? static_cast<int>(FTiled->LevelWidth(0)) : FLevels[0].Width();
}
int TMipMapMap::ImageHeight() const {
  return FTiled ? static_cast<int>(FTiled->LevelHeight(0)) : FLevels[0].Height();
}
bool TMipMapMap::IsEmpty() const { return !FTiled && FLevels[0].Height() < 1; }
int TMipMapMap::Levels() const { return FTiled ? FTiled->LevelCount() : LevelCount; }

void TMipMapMap::OpenTiled(std::shared_ptr<TTiledPyramid> tiled) {
  TMipMapMap fresh;
  // FReady is left alone, because RowsReadable does not consult it for a tiled pyramid.
  fresh.FTiled = std::move(tiled);
  fresh.FAllocated.store(true, std::memory_order_release);
  Swap(fresh);
}

namespace {

// A composed window larger than this many pixels is not made (a source with
// too few levels seen from far out): the view draws black there instead.
constexpr int64_t MaxWindowPixels = int64_t{64} << 20;

}  // namespace

// The end coordinates x1 and y1 are excluded. Width and Height receive the size of the whole
// level, while X and Y say where Pixels begins in it. Without tiles the requested rectangle is
// ignored and Pixels points straight at the level, so it must not outlive this pyramid's levels.
void TMipMapMap::Window(int k, int64_t x0, int64_t y0, int64_t x1, int64_t y1, TLevelWindow& window) const {
  if (!FTiled) {
    const TBitmap& level = FLevels[k];
    window.Pixels = &level;
    window.X = window.Y = 0;
    window.Width = level.Width();
    window.Height = level.Height();
    return;
  }
  window.Width = FTiled->LevelWidth(k);
  window.Height = FTiled->LevelHeight(k);
  window.X = std::clamp<int64_t>(x0, 0, window.Width);
  window.Y = std::clamp<int64_t>(y0, 0, window.Height);
  // The lower bound window.X keeps the width from going negative. In a level 1000 wide, -50 to 300
  // gives X 0 and w 300, and 1200 to 1300 gives X 1000 and w 0.
  const int64_t w = std::clamp<int64_t>(x1, window.X, window.Width) - window.X;
  const int64_t h = std::clamp<int64_t>(y1, window.Y, window.Height) - window.Y;
  window.Pixels = &window.Own;
  // Sides of at most 2^30 keep the product within int64_t. A window of 8192 x 8192 is exactly at
  // the limit and still made.
  if (w * h > MaxWindowPixels) {
    // Clears what an earlier call may have left in Own, so old pixels are not drawn as this
    // window.
    window.Own = TBitmap();
    return;
  }
  FTiled->Compose(k, TLevelRect{window.X, window.Y, w, h}, window.Own, FTiled->DrawPriority());
}

// Here y1 is included, unlike in Window: a window at Y 100 with 50 rows holds 100 to 149. For
// tiles the answer is true even if some are missing; TilesMissing reports those.
bool TMipMapMap::RowsReadable(const TLevelWindow& window, int k, int64_t y0, int64_t y1) const {
  if (y0 < window.Y || y1 >= window.Y + window.Pixels->Height()) return false;
  return FTiled || RowsBuilt(k, y0, y1);
}

TComposeResult TMipMapMap::TilesMissing(TViewPoint view, int width, int height, int overviewWidth,
                                        int overviewHeight) const {
  TComposeResult missing;
  if (!FTiled) return missing;
  const auto add = [this, &missing](int k, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const int64_t w = FTiled->LevelWidth(k), h = FTiled->LevelHeight(k);
    x0 = std::clamp<int64_t>(x0, 0, w);
    y0 = std::clamp<int64_t>(y0, 0, h);
    const TLevelRect rect{x0, y0, std::clamp<int64_t>(x1, x0, w) - x0, std::clamp<int64_t>(y1, y0, h) - y0};
    // Window composes nothing at this size, so its tiles are not counted as missing.
    if (rect.Width * rect.Height > MaxWindowPixels) return;
    const TComposeResult part = FTiled->Missing(k, rect);
    missing.Missing += part.Missing;
    missing.Failed += part.Failed;
  };
  if (width > 0 && height > 0) {
    const int k = LevelFor(view.Altitude, width, height, 2, Levels());
    const TSourceRect r = ViewRect(view, width, height, k);
    // Widened to int64_t before adding, so a view far outside the image cannot overflow; add then
    // cuts the rectangle to the level.
    add(k, r.L, r.T, int64_t{r.L} + r.SW + 1, int64_t{r.T} + r.SH + 1);
  }
  if (overviewWidth > 0 && overviewHeight > 0) {
    const int k = OverviewLevel(overviewWidth, overviewHeight);
    add(k, 0, 0, FTiled->LevelWidth(k), FTiled->LevelHeight(k));
  }
  return missing;
}
