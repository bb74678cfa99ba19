#include "platform/tickcount.h"

#include <time.h>

namespace platform {

namespace {
ITickSource* gSource = nullptr;  // not owned; nullptr means the monotonic clock

uint32_t MonotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps after 2^32 ms, as the counter it stands in for
}
}  // namespace

uint32_t GetTickCount() { return gSource ? gSource->Now() : MonotonicMilliseconds(); }

int32_t TickDiff(uint32_t now, uint32_t start) {
  // Unsigned subtraction is modular; the conversion to int32_t is two's
  // complement (defined since C++20).
  return static_cast<int32_t>(now - start);
}

void SetTickSource(ITickSource* source) { gSource = source; }

}  // namespace platform
