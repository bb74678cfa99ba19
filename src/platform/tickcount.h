#pragma once
#include <cstdint>

namespace platform {

// Where the millisecond tick counter comes from. The program uses a monotonic
// clock; tests install a clock they step by hand.
class ITickSource {
 public:
  virtual ~ITickSource() = default;
  virtual uint32_t Now() = 0;
};

// Milliseconds from an arbitrary start, wrapping after 2^32 ms. Only
// differences are meaningful.
uint32_t GetTickCount();

// now - start modulo 2^32, read as a signed 32-bit number, so a wrap of the
// counter between the two readings does no harm.
int32_t TickDiff(uint32_t now, uint32_t start);

// Replaces the clock behind GetTickCount; nullptr restores the monotonic one.
// The source is not owned.
void SetTickSource(ITickSource* source);

// A clock that moves only when told to.
class TManualClock : public ITickSource {
 public:
  explicit TManualClock(uint32_t start = 0) : FNow(start) {}
  uint32_t Now() override { return FNow; }
  void Set(uint32_t ms) { FNow = ms; }
  void Advance(uint32_t ms) { FNow += ms; }

 private:
  uint32_t FNow;  // milliseconds, wrapping
};

// Installs a source for the lifetime of a scope.
class TScopedTickSource {
 public:
  explicit TScopedTickSource(ITickSource* source) { SetTickSource(source); }
  ~TScopedTickSource() { SetTickSource(nullptr); }
  TScopedTickSource(const TScopedTickSource&) = delete;
  TScopedTickSource& operator=(const TScopedTickSource&) = delete;
};

}  // namespace platform
