#include "platform/helperthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using platform::RunWithHelper;
using platform::THelperJob;

namespace {

// Work shared the way every user of the helper shares it: items taken from a
// common counter, each marked by whoever took it.
struct TSharedWork {
  explicit TSharedWork(int items) : Marks(static_cast<size_t>(items)) {}
  void Take() {
    for (;;) {
      const int i = Next.fetch_add(1);
      if (i >= static_cast<int>(Marks.size())) return;
      Marks[static_cast<size_t>(i)].fetch_add(1);
    }
  }
  std::atomic<int> Next{0};
  std::vector<std::atomic<int>> Marks;
};

}  // namespace

TEST(HelperThreadTest, SharedWorkIsDoneOnceWhoeverTakesIt) {
  for (int items : {0, 1, 7, 5000}) {
    for (int round = 0; round < 50; ++round) {
      TSharedWork work(items);
      RunWithHelper([&] { work.Take(); }, [&] { work.Take(); });
      // Returned: nothing runs any more, and every item was done exactly once.
      for (int i = 0; i < items; ++i) ASSERT_EQ(work.Marks[static_cast<size_t>(i)].load(), 1) << items << " " << i;
    }
  }
}

TEST(HelperThreadTest, OneJobAtATimeAndASecondCallerWorksAlone) {
  if (std::thread::hardware_concurrency() == 1) GTEST_SKIP() << "one core: no helper";
  std::atomic<bool> release{false};
  THelperJob first([&] {
    while (!release.load()) std::this_thread::yield();
  });
  ASSERT_TRUE(first.Offered());
  {
    THelperJob second([] {});
    EXPECT_FALSE(second.Offered());
    // The second caller's shared work is then done by the caller alone.
    TSharedWork work(100);
    RunWithHelper([&] { work.Take(); }, [&] { work.Take(); });
    EXPECT_EQ(work.Next.load(), 101);
  }
  release = true;
  first.Withdraw();
  EXPECT_FALSE(first.Offered());
  // Free again once withdrawn.
  THelperJob third([] {});
  EXPECT_TRUE(third.Offered());
}

TEST(HelperThreadTest, AWithdrawnJobNeverRunsLater) {
  // The job's state is kept alive past the withdrawal on purpose, so a late
  // run shows up as a count rather than as a use of freed memory.
  auto withdrawn = std::make_shared<std::atomic<bool>>(false);
  auto late = std::make_shared<std::atomic<int>>(0);
  for (int round = 0; round < 2000; ++round) {
    withdrawn->store(false);
    {
      THelperJob job([withdrawn, late] {
        if (withdrawn->load()) late->fetch_add(1);
      });
    }
    withdrawn->store(true);
  }
  // Any job left behind would run before the helper takes these.
  for (int round = 0; round < 20; ++round) {
    TSharedWork work(1000);
    RunWithHelper([&] { work.Take(); }, [&] { work.Take(); });
  }
  EXPECT_EQ(late->load(), 0);
}
