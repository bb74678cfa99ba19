/*
 * Checks that the difference of two 32-bit tick readings comes out signed and right across the
 * wrap, and that a manual clock feeds the tick reading only while its scope object lives.
 */
#include "platform/tickcount.h"

#include <gtest/gtest.h>

namespace {

TEST(TickDiff, IsSignedAndSurvivesTheWrap) {
  struct Case {
    uint32_t now, start;
    int32_t expected;
  };
  const Case cases[] = {
      {1000, 0, 1000},
      {5, 0xFFFFFFFBu, 10},  // the counter wrapped between the readings
      {0, 10, -10},
      {0x80000000u, 0, -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::TickDiff(c.now, c.start), c.expected);
}

TEST(TickCount, ManualClockReplacesTheMonotonicOneForAScope) {
  platform::TManualClock clock(0xFFFFFFF0u);
  {
    platform::TScopedTickSource scope(&clock);
    const uint32_t start = platform::GetTickCount();
    EXPECT_EQ(start, 0xFFFFFFF0u);
    // Carries the clock over the wrap: 0xFFFFFFF0 + 0x20 leaves it at 0x10.
    clock.Advance(0x20);
    EXPECT_EQ(platform::TickDiff(platform::GetTickCount(), start), 0x20);
  }
  // Back on the real clock, which never goes backwards.
  const uint32_t a = platform::GetTickCount();
  const uint32_t b = platform::GetTickCount();
  EXPECT_GE(platform::TickDiff(b, a), 0);
  // Two readings of a stopped manual clock would pass the check above too; 0x10 would give it
  // away.
  EXPECT_NE(platform::GetTickCount(), 0x10u);
}

}  // namespace
