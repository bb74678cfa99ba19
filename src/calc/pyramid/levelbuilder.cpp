#include "calc/pyramid/levelbuilder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "calc/pyramid/halving.h"

using platform::TBitmap;

namespace {

constexpr int LevelCount = TPyramidLayout::LevelCount;

// Builds the rows of levels 1 and up that the rows of level 0 decoded so far
// allow; done[k] counts the finished rows of level k.
void AdvanceLevels(TLevelBuilder::TLevels& levels, std::array<int, LevelCount>& done) {
  for (int k = 1; k < LevelCount; ++k) {
    while (done[k] < levels[k].Height() && 2 * done[k] + 2 <= done[k - 1]) {
      HalveRow(levels[k - 1], levels[k], done[k]);
      ++done[k];
    }
  }
}

bool Populate(uintptr_t begin, uintptr_t bytes) {
#ifdef MADV_POPULATE_WRITE
  return madvise(reinterpret_cast<void*>(begin), bytes, MADV_POPULATE_WRITE) == 0;
#else
  (void)begin;
  (void)bytes;
  return false;
#endif
}

}  // namespace

TLevelBuilder::TLevelBuilder(TLevels& levels, TMipMapMap::TRowsReady& ready, bool populate)
    : FLevels(levels), FReady(ready), FPopulate(populate) {
  const uint64_t bytes = static_cast<uint64_t>(levels[0].Stride()) * static_cast<uint64_t>(levels[0].Height());
  // Small images are done faster than the helper wakes.
  if (bytes >= (uint64_t{32} << 20)) FHelper.emplace([this] { Run(); });
}

void TLevelBuilder::Decoded(int rows) {
  FReady[0].store(rows, std::memory_order_release);
  if (FHelper && FHelper->Offered()) {
    FDecoded.store(rows, std::memory_order_release);
  } else {
    Advance(rows);
  }
}

void TLevelBuilder::Finish() {
  FDecoded.store(FLevels[0].Height(), std::memory_order_release);
  Advance(FLevels[0].Height());
  Stop();
}

void TLevelBuilder::Stop() {
  FStop = true;
  if (FHelper) FHelper->Withdraw();
}

void TLevelBuilder::Advance(int rows) {
  std::lock_guard<std::mutex> lock(FMutex);
  FDone[0] = std::max(FDone[0], rows);
  AdvanceLevels(FLevels, FDone);
  for (int k = 1; k < LevelCount; ++k) FReady[k].store(FDone[k], std::memory_order_release);
}

void TLevelBuilder::Run() {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  constexpr uintptr_t Chunk = uintptr_t{4} << 20;
  int level = 0;
  uintptr_t next = 0, end = 0;
  bool populating = FPopulate;
  int halved = 0;
  while (!FStop) {
    bool worked = false;
    if (populating) {
      // Whole pages only: the partial ones at the ends may hold others'
      // data, and the first write faults them in anyway.
      while (next >= end && level < LevelCount) {
        const TBitmap& bitmap = FLevels[level++];
        const uintptr_t bits = reinterpret_cast<uintptr_t>(bitmap.Bits());
        next = (bits + page - 1) & ~(page - 1);
        end = (bits + static_cast<uintptr_t>(bitmap.Stride()) * static_cast<uintptr_t>(bitmap.Height())) &
              ~(page - 1);
        if (!bitmap.Bits()) next = end = 0;
      }
      populating = next < end && Populate(next, std::min(Chunk, end - next));
      next += Chunk;
      worked = true;
    }
    const int rows = FDecoded.load(std::memory_order_acquire);
    if (rows > halved) {
      Advance(rows);
      halved = rows;
      worked = true;
    }
    if (!worked) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}
