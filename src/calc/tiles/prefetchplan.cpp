#include "calc/tiles/prefetchplan.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "calc/flight/zelkmath.h"
#include "calc/view/viewmath.h"

namespace {

// The renderers give up on composing a window larger than this (level-k
// pixels) and draw black: tiles for it would never be drawn.
constexpr int64_t MaxWindowPixels = int64_t{64} << 20;

// Collects planned tiles in order, each once; a tile seen again only extends
// how long it is wanted.
class TPlanBuilder {
 public:
  explicit TPlanBuilder(const TTileSource& source) : FSource(source) {}

  // The tiles under level k's columns x0..x1 and rows y0..y1 (level-k
  // pixels, right and bottom exclusive), clamped to the level, grown by ring
  // tiles on every side, nearest the rectangle's centre first.
  void AddRect(int k, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int ring, int32_t firstMs, int32_t lastMs) {
    const int64_t w = FSource.LevelWidth(k), h = FSource.LevelHeight(k);
    x0 = std::clamp<int64_t>(x0, 0, w);
    y0 = std::clamp<int64_t>(y0, 0, h);
    x1 = std::clamp<int64_t>(x1, x0, w);
    y1 = std::clamp<int64_t>(y1, y0, h);
    if (x1 <= x0 || y1 <= y0 || (x1 - x0) * (y1 - y0) > MaxWindowPixels) return;
    const int64_t tw = FSource.Description().TileWidth, th = FSource.Description().TileHeight;
    const int64_t c0 = std::max<int64_t>(0, x0 / tw - ring), c1 = std::min(FSource.Columns(k) - 1, (x1 - 1) / tw + ring);
    const int64_t r0 = std::max<int64_t>(0, y0 / th - ring), r1 = std::min(FSource.Rows(k) - 1, (y1 - 1) / th + ring);
    // Distances in twice level-k pixels, so that the centres stay whole.
    const int64_t cx = x0 + x1, cy = y0 + y1;
    struct TCell {
      int64_t Column, Row, Distance;
    };
    std::vector<TCell> cells;
    cells.reserve(static_cast<size_t>((c1 - c0 + 1) * (r1 - r0 + 1)));
    for (int64_t row = r0; row <= r1; ++row) {
      for (int64_t column = c0; column <= c1; ++column) {
        const int64_t dx = (2 * column + 1) * tw - cx, dy = (2 * row + 1) * th - cy;
        cells.push_back({column, row, std::max(std::abs(dx), std::abs(dy))});
      }
    }
    std::stable_sort(cells.begin(), cells.end(), [](const TCell& a, const TCell& b) { return a.Distance < b.Distance; });
    for (const TCell& cell : cells) Add(FSource.Key(k, cell.Column, cell.Row), firstMs, lastMs);
  }

  void Add(const TTileKey& key, int32_t firstMs, int32_t lastMs) {
    const auto [at, fresh] = FIndex.try_emplace(key, FPlan.size());
    if (fresh) {
      FPlan.push_back({key, lastMs, firstMs});
    } else {
      FPlan[at->second].LastMs = std::max(FPlan[at->second].LastMs, lastMs);
    }
  }

  // The filtered view at rest: the bilinear filter reads one column and row
  // past the view's rectangle.
  void AddResting(const TViewPoint& view, int width, int height, int ring, int32_t firstMs, int32_t lastMs) {
    const int k = LevelFor(view.Altitude, width, height, 2, FSource.LevelCount());
    const TSourceRect r = ViewRect(view, width, height, k);
    AddRect(k, r.L, r.T, int64_t{r.L} + r.SW + 1, int64_t{r.T} + r.SH + 1, ring, firstMs, lastMs);
  }

  // A moving frame: one stretch of the level's view rectangle.
  void AddMoving(const TViewPoint& view, const TPrefetchBox& box, int ring, int32_t firstMs, int32_t lastMs) {
    const int k = LevelFor(view.Altitude, box.Width, box.Height, box.Filter ? 2 : 1, FSource.LevelCount());
    const TSourceRect r = ViewRect(view, box.Width, box.Height, k);
    AddRect(k, r.L, r.T, int64_t{r.L} + std::max(r.SW, 1), int64_t{r.T} + std::max(r.SH, 1), ring, firstMs, lastMs);
  }

  std::vector<TPlannedTile> Take() { return std::move(FPlan); }

 private:
  const TTileSource& FSource;
  std::vector<TPlannedTile> FPlan;
  std::unordered_map<TTileKey, size_t, TTileKeyHash> FIndex;  // place in FPlan
};

bool Usable(const TPrefetchBox& box) { return box.Width > 0 && box.Height > 0; }

bool Finite(const TViewPoint& view) {
  return std::isfinite(view.X) && std::isfinite(view.Y) && std::isfinite(view.Altitude) && view.Altitude > 0;
}

}  // namespace

std::vector<TPlannedTile> PlanFlightTiles(const TTileSource& source, const TZelkmath& path, const TViewPoint& target,
                                          int32_t durationMs, const TPrefetchBox& box, int stepMs) {
  TPlanBuilder plan(source);
  if (!Usable(box)) return plan.Take();
  if (Finite(target)) plan.AddResting(target, box.Width, box.Height, 0, 0, TPlannedTile::Always);
  if (durationMs <= 0) return plan.Take();
  const double s = path.PathLength();
  stepMs = std::max(stepMs, 1);
  // The navigator draws the frame for the time elapsed, so a frame can fall
  // anywhere between two samples: each tile is wanted until the sample after
  // the last that drew it.
  for (int32_t t = 0;; t = std::min(durationMs, t + stepMs)) {
    const TViewPoint view = path.PointAt(static_cast<double>(t) / durationMs * s);
    if (Finite(view)) plan.AddMoving(view, box, 0, t, std::min(durationMs, t + stepMs));
    if (t == durationMs) break;
  }
  return plan.Take();
}

std::vector<TPlannedTile> PlanAroundView(const TTileSource& source, const TViewPoint& view, const TPrefetchBox& box,
                                         TMotionAround motion) {
  TPlanBuilder plan(source);
  if (!Usable(box) || !Finite(view)) return plan.Take();
  plan.AddMoving(view, box, 1, 0, TPlannedTile::Always);
  if (motion != TMotionAround::Drag) {
    // Half a second and a second ahead: the views the zoom draws next.
    const double factor = motion == TMotionAround::ZoomIn ? 0.5 : 2.0;
    for (const double t : {0.5, 1.0}) {
      TViewPoint ahead = view;
      ahead.Altitude = view.Altitude * std::pow(factor, t);
      plan.AddMoving(ahead, box, 1, 0, TPlannedTile::Always);
    }
  }
  // The release redraws the view at rest.
  plan.AddResting(view, box.Width, box.Height, 1, 0, TPlannedTile::Always);
  return plan.Take();
}
