// A pyramid's levels lie in one block; the block of a complete pyramid is
// kept when it is released and serves the next pyramid that fits it.
#include "calc/pyramid/levelblock.h"

#include <gtest/gtest.h>

#include <cstring>

#include "calc/pyramid/mipmapmap.h"
#include "handrowsource.h"

namespace {

using platform::TBitmap;

// Large enough to be kept (the levels take about 24 MiB).
constexpr int BigW = 4000;
constexpr int BigH = 1500;

class LevelMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { TLevelBlock::Trim(); }
  void TearDown() override { TLevelBlock::Trim(); }
};

TEST_F(LevelMemoryTest, LevelsHalveAndDoNotOverlap) {
  std::shared_ptr<TLevelBlock> block;
  TLevelBlock::TLevels levels = TLevelBlock::Allocate(101, 75, block);
  const int widths[8] = {101, 50, 25, 12, 6, 3, 1, 0};
  const int heights[8] = {75, 37, 18, 9, 4, 2, 1, 0};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(levels[k].Width(), widths[k]);
    EXPECT_EQ(levels[k].Height(), heights[k]);
    EXPECT_EQ(levels[k].Stride(), TBitmap::StrideFor(widths[k]));
    for (int y = 0; y < levels[k].Height(); ++y) std::memset(levels[k].ScanLine(y), k + 1, static_cast<size_t>(levels[k].Stride()));
  }
  for (int k = 0; k < 8; ++k)
    for (int y = 0; y < levels[k].Height(); ++y)
      for (int i = 0; i < levels[k].Stride(); ++i) ASSERT_EQ(levels[k].ScanLine(y)[i], k + 1) << k << " " << y;
  // The levels keep the block alive after the caller's reference goes.
  block.reset();
  EXPECT_EQ(levels[0].ScanLine(74)[0], 1);
}

TEST_F(LevelMemoryTest, BlockOfACompletePyramidServesTheNextOne) {
  uint8_t* first = nullptr;
  {
    std::shared_ptr<TLevelBlock> block;
    TLevelBlock::TLevels levels = TLevelBlock::Allocate(BigW, BigH, block);
    first = levels[0].Bits();
    block->KeepWhenReleased();
  }
  EXPECT_GT(TLevelBlock::KeptBytes(), 0u);
  std::shared_ptr<TLevelBlock> block;
  TLevelBlock::TLevels levels = TLevelBlock::Allocate(BigW, BigH - 10, block);
  EXPECT_EQ(levels[0].Bits(), first);
  EXPECT_EQ(TLevelBlock::KeptBytes(), 0u);
}

TEST_F(LevelMemoryTest, BlocksNotKeptOrNotFittingGoBackToTheKernel) {
  struct TCase {
    const char* name;
    bool keep;          // the pyramid was complete
    int nextW, nextH;   // the next pyramid's size
    bool reused;
  };
  const TCase cases[] = {
      {"cancelled or failed", false, BigW, BigH, false},
      {"next one larger", true, BigW, BigH + 100, false},
      {"next one less than half", true, BigW / 2, BigH / 2, false},
      {"small images are not kept", true, 0, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TLevelBlock::Trim();
    const bool small = c.nextW == 0;
    uint8_t* first = nullptr;
    {
      std::shared_ptr<TLevelBlock> block;
      TLevelBlock::TLevels levels = small ? TLevelBlock::Allocate(300, 200, block) : TLevelBlock::Allocate(BigW, BigH, block);
      first = levels[0].Bits();
      first[0] = 0xAB;
      if (c.keep) block->KeepWhenReleased();
    }
    if (!c.keep || small) {
      EXPECT_EQ(TLevelBlock::KeptBytes(), 0u);
    }
    if (small) continue;
    std::shared_ptr<TLevelBlock> block;
    TLevelBlock::TLevels levels = TLevelBlock::Allocate(c.nextW, c.nextH, block);
    // The kernel may map a fresh block at the same address, but it comes
    // zeroed, where a kept block would still hold what was written.
    EXPECT_EQ(levels[0].Bits() == first && levels[0].Bits()[0] == 0xAB, c.reused);
    // Whatever was kept is not held beside the new block.
    EXPECT_EQ(TLevelBlock::KeptBytes(), 0u);
  }
}

// Replacing a map: the pyramid built after another was released reuses its
// memory, and builds the same levels as in fresh memory.
TEST_F(LevelMemoryTest, ReplacingAMapReusesTheReleasedPyramidsMemory) {
  const auto pixel = [](int x, int y, uint8_t* bgr) {
    bgr[0] = static_cast<uint8_t>(x);
    bgr[1] = static_cast<uint8_t>(y);
    bgr[2] = static_cast<uint8_t>(x ^ y);
  };
  const auto build = [&](TMipMapMap& map) {
    auto control = std::make_shared<THandRowSource::TControl>();
    control->AllowAll();
    THandRowSource source(control, BigW, BigH, pixel);
    ASSERT_TRUE(map.Build(source));
  };
  const uint8_t* first = nullptr;
  TBitmap firstLevel7;
  {
    TMipMapMap map;
    build(map);
    first = map.Level(0).Bits();
    firstLevel7 = map.Level(7);
  }
  TMipMapMap again;
  build(again);
  EXPECT_EQ(again.Level(0).Bits(), first);
  ASSERT_EQ(again.Level(7).Height(), firstLevel7.Height());
  for (int y = 0; y < firstLevel7.Height(); ++y)
    EXPECT_EQ(std::memcmp(again.Level(7).ScanLine(y), firstLevel7.ScanLine(y), 3 * static_cast<size_t>(firstLevel7.Width())), 0);
}

}  // namespace
