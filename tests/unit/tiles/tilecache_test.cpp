#include "calc/tiles/tilecache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

TTileCache::TTile Tile(int width, int height) { return std::make_shared<const platform::TBitmap>(width, height); }

TTileKey Key(int column, uint64_t source = 1) { return TTileKey{source, 0, column, 0}; }

TEST(TileCache, LetsTheLeastRecentlyUsedGoWithinItsBound) {
  // 10 x 10 tiles take 32 bytes a row (30 padded to 4): 320 bytes each.
  TTileCache cache(3 * 320);
  for (int c = 0; c < 3; ++c) cache.Insert(Key(c), Tile(10, 10));
  EXPECT_EQ(cache.Bytes(), 960u);
  ASSERT_NE(cache.Find(Key(0)), nullptr);  // now the most recently used
  EXPECT_TRUE(cache.Contains(Key(1)));     // looking does not make it recent
  cache.Insert(Key(3), Tile(10, 10));
  EXPECT_FALSE(cache.Contains(Key(1)));
  EXPECT_TRUE(cache.Contains(Key(0)));
  EXPECT_TRUE(cache.Contains(Key(2)));
  EXPECT_TRUE(cache.Contains(Key(3)));
  EXPECT_EQ(cache.Bytes(), 960u);
  // A larger tile pushes out as many as it needs.
  cache.Insert(Key(4), Tile(10, 20));
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_TRUE(cache.Contains(Key(4)));
  EXPECT_TRUE(cache.Contains(Key(3)));
  // Replacing a tile counts its bytes once.
  cache.Insert(Key(4), Tile(10, 10));
  EXPECT_EQ(cache.Bytes(), 640u);
}

TEST(TileCache, KeepsNothingLargerThanTheBoundAndForgetsASource) {
  TTileCache cache(1000);
  cache.Insert(Key(0), Tile(100, 100));
  EXPECT_EQ(cache.Count(), 0u);
  cache.Insert(Key(0, 1), Tile(4, 4));
  cache.Insert(Key(0, 2), Tile(4, 4));
  // A tile handed out outlives its place in the cache.
  const TTileCache::TTile held = cache.Find(Key(0, 1));
  cache.ForgetSource(1);
  EXPECT_FALSE(cache.Contains(Key(0, 1)));
  EXPECT_TRUE(cache.Contains(Key(0, 2)));
  EXPECT_EQ(held->Width(), 4);
  EXPECT_EQ(cache.Bytes(), 48u);
}

TEST(TileCache, TheDefaultBoundFollowsTheEnvironmentAndNamesARefusedValue) {
  const char* old = std::getenv("GLISKO_TILE_MEMORY_MB");
  const std::string saved = old ? old : "";
  unsetenv("GLISKO_TILE_MEMORY_MB");
  const uint64_t fallback = TTileCache::DefaultLimit();
  EXPECT_GT(fallback, 0u);
  EXPECT_LE(fallback, uint64_t{512} << 20);
  const struct {
    const char* Text;
    uint64_t Limit;  // 0: the fallback, with a warning naming the text
  } cases[] = {{"64", uint64_t{64} << 20}, {"2048", uint64_t{2048} << 20}, {"lots", 0}, {"-5", 0},
               // So small that a view's own tiles would push each other out.
               {"0", 0}, {"63", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    setenv("GLISKO_TILE_MEMORY_MB", c.Text, 1);
    std::vector<std::string> warnings;
    EXPECT_EQ(TTileCache::DefaultLimit(&warnings), c.Limit ? c.Limit : fallback);
    if (c.Limit) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(std::string("GLISKO_TILE_MEMORY_MB=\"") + c.Text + "\""), std::string::npos)
          << warnings[0];
    }
  }
  if (old) {
    setenv("GLISKO_TILE_MEMORY_MB", saved.c_str(), 1);
  } else {
    unsetenv("GLISKO_TILE_MEMORY_MB");
  }
}

}  // namespace
