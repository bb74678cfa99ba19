#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/tickcount.h"

// What a user does while a loop runs, for tests on a hand-stepped clock: each
// action runs inside the first pump that finds the clock at or past its time.
class TActionSchedule {
 public:
  void At(uint32_t atMs, std::function<void()> action) { FActions.emplace_back(atMs, std::move(action)); }

  // Runs every action due by the clock's time. An action may pump again (a
  // nested loop) and so advance the clock; the search starts over after each.
  void RunDue(platform::ITickSource& clock) {
    for (size_t i = 0; i < FActions.size();) {
      if (platform::TickDiff(clock.Now(), FActions[i].first) < 0) {
        ++i;
        continue;
      }
      auto action = std::move(FActions[i].second);
      FActions.erase(FActions.begin() + static_cast<std::ptrdiff_t>(i));
      action();
      i = 0;
    }
  }

 private:
  std::vector<std::pair<uint32_t, std::function<void()>>> FActions;  // (clock ms, action), in the order given
};
