#pragma once
// What a tile fetcher reported, waited for from a test's thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "calc/tiles/tilefetcher.h"

namespace tilefixture {

// What a fetcher reported, in order, waited for from the test's thread.
class TArrivals {
 public:
  TTileFetcher::TArrived Callback() {
    return [this](const TTileKey& key, bool ok) {
      std::lock_guard<std::mutex> lock(FMutex);
      FSeen.push_back({key, ok});
      FChanged.notify_all();
    };
  }
  // Waits until count reports came (false after the time-out).
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] { return FSeen.size() >= count; });
  }
  std::vector<std::pair<TTileKey, bool>> Seen() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FSeen;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<std::pair<TTileKey, bool>> FSeen;
};

}  // namespace tilefixture
