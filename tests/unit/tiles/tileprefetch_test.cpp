#include "calc/tiles/tileprefetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "calc/flight/zelkmath.h"
#include "calc/tiles/prefetchplan.h"
#include "calc/view/viewmath.h"

namespace {

// A world map of 2^20 x 2^20 pixels in tiles of 256, as the benchmark's.
TTileSource WorldSource() {
  TTileDescription d;
  d.Width = d.Height = int64_t{1} << 20;
  d.TileWidth = d.TileHeight = 256;
  d.LevelCount = 21;
  d.Format = "jpg";
  return TTileSource(d, "http://127.0.0.1/world");
}

// The tiles whose cells meet level k's columns x0..x1 and rows y0..y1 (right
// and bottom exclusive), clamped to the level: worked out cell by cell.
std::set<std::tuple<int, int, int>> CellsUnder(const TTileSource& source, int k, int64_t x0, int64_t y0, int64_t x1,
                                               int64_t y1) {
  std::set<std::tuple<int, int, int>> cells;
  const int64_t w = source.LevelWidth(k), h = source.LevelHeight(k);
  x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0), x1 = std::min(x1, w), y1 = std::min(y1, h);
  // Every cell of the grid near the rectangle, tested for meeting it.
  for (int64_t c = std::max<int64_t>(0, x0 / 256 - 1); c <= std::min(source.Columns(k) - 1, x1 / 256 + 1); ++c) {
    for (int64_t r = std::max<int64_t>(0, y0 / 256 - 1); r <= std::min(source.Rows(k) - 1, y1 / 256 + 1); ++r) {
      if (c * 256 < x1 && x0 < c * 256 + 256 && r * 256 < y1 && y0 < r * 256 + 256) {
        cells.emplace(k, static_cast<int>(c), static_cast<int>(r));
      }
    }
  }
  return cells;
}

std::tuple<int, int, int> Cell(const TTileKey& key) { return {key.Level, key.Column, key.Row}; }

// The frames of a flight ask for their tiles in the order the flight will
// draw them, the landing view's first, each tile once, and each wanted until
// after the last frame that draws it.
TEST(PrefetchPlan, LandingViewFirstThenFramesInTheOrderDrawn) {
  const TTileSource source = WorldSource();
  const TPrefetchBox box{400, 300, false};
  const TViewPoint start{100000, 100000, 2000}, target{700000, 400000, 900};
  const TZelkmath path(start, target, 1.5);
  const int32_t duration = 3000;
  const std::vector<TPlannedTile> plan = PlanFlightTiles(source, path, target, duration, box, 20);

  // The filtered view at rest reads one column and row past its rectangle.
  const int kRest = LevelFor(target.Altitude, 400, 300, 2, source.LevelCount());
  const TSourceRect rest = ViewRect(target, 400, 300, kRest);
  const auto landing = CellsUnder(source, kRest, rest.L, rest.T, int64_t{rest.L} + rest.SW + 1,
                                  int64_t{rest.T} + rest.SH + 1);
  ASSERT_GE(plan.size(), landing.size());
  std::set<std::tuple<int, int, int>> head;
  for (size_t i = 0; i < landing.size(); ++i) {
    head.insert(Cell(plan[i].Key));
    EXPECT_EQ(plan[i].LastMs, TPlannedTile::Always);
  }
  EXPECT_EQ(head, landing);
  // Centre first: the first tile holds the target's centre.
  EXPECT_EQ(plan[0].Key.Column, static_cast<int>((static_cast<int64_t>(target.X) >> kRest) / 256));
  EXPECT_EQ(plan[0].Key.Row, static_cast<int>((static_cast<int64_t>(target.Y) >> kRest) / 256));

  // Every frame at every millisecond, worked out on its own: when each tile is
  // first and last drawn.
  std::map<std::tuple<int, int, int>, std::pair<int32_t, int32_t>> drawn;
  for (int32_t t = 0; t <= duration; ++t) {
    const TViewPoint view = path.PointAt(static_cast<double>(t) / duration * path.PathLength());
    const int k = LevelFor(view.Altitude, 400, 300, 1, source.LevelCount());
    const TSourceRect r = ViewRect(view, 400, 300, k);
    for (const auto& cell : CellsUnder(source, k, r.L, r.T, int64_t{r.L} + r.SW, int64_t{r.T} + r.SH)) {
      auto [at, fresh] = drawn.try_emplace(cell, t, t);
      at->second.second = t;
    }
  }
  std::unordered_map<TTileKey, size_t, TTileKeyHash> place;
  for (size_t i = 0; i < plan.size(); ++i) EXPECT_TRUE(place.emplace(plan[i].Key, i).second) << "twice in the plan";
  int32_t firstBefore = 0;
  for (size_t i = landing.size(); i < plan.size(); ++i) {
    const auto it = drawn.find(Cell(plan[i].Key));
    ASSERT_NE(it, drawn.end()) << "a tile no frame draws";
    // In order of first use, to within one sample of 20 ms.
    EXPECT_GE(it->second.first + 20, firstBefore);
    firstBefore = std::max(firstBefore, it->second.first);
    EXPECT_LE(std::abs(plan[i].FirstMs - it->second.first), 20);
    EXPECT_GE(plan[i].LastMs, it->second.second);
  }
  for (const auto& [cell, times] : drawn) {
    const TTileKey key = source.Key(std::get<0>(cell), std::get<1>(cell), std::get<2>(cell));
    // Sampled every 20 ms, a tile drawn for a moment only may fall between
    // two samples; one drawn for longer never does.
    if (times.second - times.first >= 20) {
      EXPECT_TRUE(place.count(key)) << "a frame's tile missing from the plan";
    }
  }
}

TEST(PrefetchPlan, NothingToDrawNothingToAsk) {
  const TTileSource source = WorldSource();
  const TViewPoint start{1000, 1000, 500}, target{5000, 1000, 500};
  const TZelkmath path(start, target, 1.5);
  // A jump needs the landing view alone.
  const auto jump = PlanFlightTiles(source, path, target, 0, TPrefetchBox{400, 300, true});
  ASSERT_FALSE(jump.empty());
  for (const auto& tile : jump) EXPECT_EQ(tile.LastMs, TPlannedTile::Always);
  // A box without pixels draws nothing.
  EXPECT_TRUE(PlanFlightTiles(source, path, target, 1000, TPrefetchBox{0, 300, true}).empty());
  EXPECT_TRUE(PlanAroundView(source, start, TPrefetchBox{400, 0, true}, TMotionAround::Drag).empty());
  // A view off the map needs nothing of it.
  const TViewPoint away{-1e7, -1e7, 500};
  EXPECT_TRUE(PlanFlightTiles(source, TZelkmath(away, away, 1.5), away, 0, TPrefetchBox{400, 300, true}).empty());
}

// A drag asks for the ring of tiles around the view as well as the view's;
// a held zoom also for the levels it reaches next.
TEST(PrefetchPlan, RingAroundTheView) {
  const TTileSource source = WorldSource();
  const TPrefetchBox box{512, 512, true};
  const TViewPoint view{512 * 1024 + 128, 512 * 1024 + 128, 4096};  // 1024 level-2 pixels across
  const int k = LevelFor(view.Altitude, 512, 512, 2, source.LevelCount());
  ASSERT_EQ(k, 2);
  struct TCase {
    TMotionAround Motion;
    std::set<int> Levels;
  };
  for (const TCase& c : {TCase{TMotionAround::Drag, {2}}, TCase{TMotionAround::ZoomIn, {1, 2}},
                         TCase{TMotionAround::ZoomOut, {2, 3}}}) {
    SCOPED_TRACE(static_cast<int>(c.Motion));
    const auto plan = PlanAroundView(source, view, box, c.Motion);
    std::set<int> levels;
    std::set<std::tuple<int, int, int>> cells;
    for (const auto& tile : plan) {
      levels.insert(tile.Key.Level);
      cells.insert(Cell(tile.Key));
      EXPECT_EQ(tile.LastMs, TPlannedTile::Always);
    }
    EXPECT_EQ(levels, c.Levels);
    // The view's tiles at level 2 (one column and row more read by the
    // filter), and one tile more on every side.
    const TSourceRect r = ViewRect(view, 512, 512, 2);
    const auto ring = CellsUnder(source, 2, r.L - 256, r.T - 256, r.L + r.SW + 1 + 256, r.T + r.SH + 1 + 256);
    EXPECT_EQ(ring.size(), 49u);  // columns and rows 509 to 515
    for (const auto& cell : ring) EXPECT_TRUE(cells.count(cell));
    EXPECT_FALSE(cells.count({2, 508, 512}));
  }
}

// Requests as a fetcher keeps them: waiting until the test lets them arrive.
class TRecordedRequests : public ITileRequests {
 public:
  bool Settled(const TTileKey& key) const override { return Here.count(key) != 0; }
  bool Waiting(const TTileKey& key) const override { return Asked.count(key) != 0; }
  void Request(const TTileKey& key, int priority) override {
    EXPECT_EQ(priority, TTilePrefetch::Priority);
    EXPECT_TRUE(Asked.insert(key).second) << "asked twice";
    Order.push_back(key.Column);
  }
  void Cancel(const TTileKey& key) override {
    EXPECT_EQ(Asked.erase(key), 1u) << "cancelled what was not asked for";
    Cancelled.push_back(key.Column);
  }
  // Withdrawn and cancelled alike: nothing here is under way.
  void Withdraw(const TTileKey& key) override { Cancel(key); }
  void SetDrawPriority(int priority) override { DrawPriority = priority; }
  int InFlightLimit() const override { return InFlight; }
  void Arrive(int column) {
    const TTileKey key{1, 0, column, 0};
    ASSERT_EQ(Asked.erase(key), 1u);
    Here.insert(key);
  }

  // Cancelled columns in ascending order: a batch is taken back in no set order.
  std::vector<int> CancelledSorted() const {
    std::vector<int> sorted = Cancelled;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  std::unordered_set<TTileKey, TTileKeyHash> Asked, Here;
  std::vector<int> Order, Cancelled;  // tile columns
  int DrawPriority = 0;
  int InFlight = 0;  // none: the budget the prefetch was made with holds alone
};

// A plan of tiles in one row, by column, each wanted until lastMs.
std::vector<TPlannedTile> Row(std::initializer_list<std::pair<int, int32_t>> tiles) {
  std::vector<TPlannedTile> plan;
  for (const auto& [column, lastMs] : tiles) plan.push_back({TTileKey{1, 0, column, 0}, lastMs});
  return plan;
}

constexpr int32_t Always = TPlannedTile::Always;

// In plan order, never more than the budget waiting, skipping tiles already
// here or asked for by the frame on screen.
TEST(TilePrefetch, AsksInOrderWithinItsBudget) {
  TRecordedRequests requests;
  requests.Here.insert(TTileKey{1, 0, 2, 0});
  requests.Asked.insert(TTileKey{1, 0, 3, 0});  // the frame on screen asked for it
  TTilePrefetch prefetch(requests, 2);
  prefetch.Follow(Row({{0, Always}, {1, 100}, {2, 200}, {3, 300}, {4, 400}, {5, 500}, {6, 600}}));
  EXPECT_EQ(requests.Order, (std::vector<int>{0, 1}));
  EXPECT_EQ(prefetch.Waiting(), 2u);
  requests.Arrive(1);
  prefetch.TileSettled();
  EXPECT_EQ(requests.Order, (std::vector<int>{0, 1, 4}));
  requests.Arrive(0);
  requests.Arrive(4);
  prefetch.TileSettled();
  EXPECT_EQ(requests.Order, (std::vector<int>{0, 1, 4, 5, 6}));
  EXPECT_EQ(prefetch.Ahead(), 0u);
  EXPECT_TRUE(requests.Cancelled.empty());
}

// A server that answers more requests at once (over HTTP/2) is given more
// to do, so that it never waits for the next request.
TEST(TilePrefetch, ItsBudgetFollowsTheRequestsTheServerAnswersAtOnce) {
  TRecordedRequests requests;
  TTilePrefetch prefetch(requests, 2);
  prefetch.Follow(Row({{0, Always}, {1, 100}, {2, 200}, {3, 300}, {4, 400}, {5, 500}, {6, 600}, {7, 700}, {8, 800}}));
  EXPECT_EQ(requests.Order, (std::vector<int>{0, 1}));
  requests.InFlight = 2;
  prefetch.TileSettled();
  EXPECT_EQ(requests.Order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(prefetch.Waiting(), 2u * TTilePrefetch::BudgetPerRequest);
}

// The flight's clock passing a tile's last frame takes its request back and
// skips it if not yet asked; landing keeps only the landing view's.
TEST(TilePrefetch, PastFramesAndLandingTakeRequestsBack) {
  TRecordedRequests requests;
  TTilePrefetch prefetch(requests, 3);
  prefetch.Follow(Row({{0, Always}, {1, 100}, {2, 150}, {3, 200}, {4, 900}, {5, 1000}}));
  EXPECT_EQ(requests.Order, (std::vector<int>{0, 1, 2}));
  // Meanwhile the frames' own requests come after the plan's.
  EXPECT_EQ(requests.DrawPriority, TTilePrefetch::MovingDrawPriority);
  prefetch.Advance(180);  // 1 and 2 are behind: 3 is next, 4 and 5 fill the budget
  EXPECT_EQ(requests.CancelledSorted(), (std::vector<int>{1, 2}));
  EXPECT_EQ(requests.Order, (std::vector<int>{0, 1, 2, 3, 4}));
  prefetch.Advance(100);  // the clock never runs back
  EXPECT_EQ(requests.Cancelled.size(), 2u);
  prefetch.Land();
  EXPECT_EQ(requests.CancelledSorted(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(prefetch.Waiting(), 1u);  // the landing view's, still wanted
  EXPECT_EQ(requests.DrawPriority, 0);  // at rest, drawing asks first
  prefetch.TileSettled();
  EXPECT_EQ(requests.Order.size(), 5u);  // 5 is never asked for
}

// A retargeted flight's new plan takes back what only the old one wanted,
// keeps what both want without asking again; Escape takes back everything
// and nothing more is asked until the next flight.
TEST(TilePrefetch, RetargetAndStop) {
  TRecordedRequests requests;
  TTilePrefetch prefetch(requests, 3);
  prefetch.Follow(Row({{0, Always}, {1, 100}, {2, 200}, {3, 300}}));
  prefetch.Advance(50);
  prefetch.Follow(Row({{7, Always}, {2, 50}, {8, 80}, {9, 90}}));
  EXPECT_EQ(requests.CancelledSorted(), (std::vector<int>{0, 1})) << "only what the new plan lacks";
  EXPECT_EQ(requests.Order, (std::vector<int>{0, 1, 2, 7, 8}));
  // The new plan's clock starts at 0: tile 2, wanted until 50 now, is kept.
  prefetch.Advance(60);
  EXPECT_EQ(requests.CancelledSorted(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(requests.Order.back(), 9);
  prefetch.Stop();
  EXPECT_TRUE(requests.Asked.empty());
  EXPECT_EQ(requests.DrawPriority, 0);
  EXPECT_EQ(prefetch.Waiting(), 0u);
  prefetch.TileSettled();
  prefetch.Advance(70);
  EXPECT_EQ(requests.Order.size(), 6u);
}

// Past frames' requests are taken back whoever made them (each frame asks
// for its own missing tiles as it is drawn), and nothing is asked further
// ahead of the clock than the horizon, so what is fetched ahead is still in
// memory when its frame comes.
TEST(TilePrefetch, SweepsPastFramesRequestsAndLooksNoFurtherThanItsHorizon) {
  TRecordedRequests requests;
  TTilePrefetch prefetch(requests, 10, 1000);
  const auto key = [](int column) { return TTileKey{1, 0, column, 0}; };
  requests.Asked.insert(key(1));  // the frame drawn at 0 asked for it
  prefetch.Follow({{key(0), Always, 0}, {key(1), 400, 0}, {key(2), 900, 500}, {key(3), 2000, 1500}, {key(4), 3000, 2500}});
  EXPECT_EQ(requests.Order, (std::vector<int>{0, 2}));  // 1 is the frame's; 3 and 4 lie beyond the horizon
  prefetch.Advance(600);  // 1 is behind: the frame's request goes; 3 comes within reach
  EXPECT_EQ(requests.CancelledSorted(), (std::vector<int>{1}));
  EXPECT_EQ(requests.Order, (std::vector<int>{0, 2, 3}));
  prefetch.Land();
  EXPECT_EQ(requests.CancelledSorted(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(requests.Asked, (std::unordered_set<TTileKey, TTileKeyHash>{key(0)}));
}

}  // namespace
