#pragma once
// The check every decoder's tests make of the levels above 0: each is the
// halving of the one below, exactly as a pyramid built from level 0 alone.
#include <gtest/gtest.h>

#include "calc/pyramid/mipmapmap.h"
#include "testhelpers.h"

namespace levelcheck {

inline void ExpectLevelsAreHalvings(const TMipMapMap& map) {
  TMipMapMap halved;
  halved.LoadFromBitmap(map.Level(0));
  for (int k = 1; k < TMipMapMap::LevelCount; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(map.Level(k).Width(), halved.Level(k).Width());
    ASSERT_EQ(map.Level(k).Height(), halved.Level(k).Height());
    EXPECT_TRUE(testhelpers::Pixels(map.Level(k)) == testhelpers::Pixels(halved.Level(k)));
  }
}

}  // namespace levelcheck
