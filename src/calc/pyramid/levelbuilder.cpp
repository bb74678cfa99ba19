#include "calc/pyramid/levelbuilder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "calc/pyramid/halving.h"

using platform::TBitmap;

namespace {

constexpr int LevelCount = TPyramidLayout::LevelCount;

// Builds the rows of levels 1 and up that the rows of level 0 decoded so far
// allow. A lower band's level-k rows begin at the first row made wholly of
// its own level k - 1 rows, so the bands never read each other's rows; the
// row that straddles the seam is built from the top once the top band has
// reached the lower one, and from there on the top band takes the lower
// band's rows as its own instead of building them again.
void AdvanceLevels(TLevelBuilder::TLevels& levels, TLevelBuilder::TBands& done) {
  const auto join = [&done](int k) {
    if (done.Lower && done.Top[k] >= done.LowerFirst[k]) done.Top[k] = std::max(done.Top[k], done.LowerEnd[k]);
  };
  join(0);
  for (int k = 1; k < LevelCount; ++k) {
    const int height = levels[k].Height();
    if (done.Lower) {
      int& end = done.LowerEnd[k];
      while (end < height && 2 * end + 2 <= done.LowerEnd[k - 1]) HalveRow(levels[k - 1], levels[k], end++);
    }
    for (join(k); done.Top[k] < height && 2 * done.Top[k] + 2 <= done.Top[k - 1]; join(k)) {
      HalveRow(levels[k - 1], levels[k], done.Top[k]++);
    }
  }
}

// Rows ready only ever grow, though two threads publish them: the decoder's
// rows from the top, and the halving thread's rows joined with the lower
// band.
void StoreMax(std::atomic<int>& ready, int rows) {
  int seen = ready.load(std::memory_order_relaxed);
  while (seen < rows && !ready.compare_exchange_weak(seen, rows, std::memory_order_release)) {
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
  StoreMax(FReady.Top[0], rows);
  FDecoded.store(rows, std::memory_order_release);
  if (!FHelper || !FHelper->Offered()) Advance();
}

void TLevelBuilder::DecodedLower(int first, int end) {
  if (end <= first) {
    DropLower();
    return;
  }
  if (!FLowerStarted.exchange(true)) StartLower(first);
  FReady.LowerEnd[0].store(end, std::memory_order_release);
  FLowerDecoded.store(end, std::memory_order_release);
  if (!FHelper || !FHelper->Offered()) Advance();
}

void TLevelBuilder::Finish() {
  FDecoded.store(FLevels[0].Height(), std::memory_order_release);
  Advance();
  Stop();
}

void TLevelBuilder::Stop() {
  FStop = true;
  if (FHelper) FHelper->Withdraw();
}

void TLevelBuilder::StartLower(int first) {
  std::lock_guard<std::mutex> lock(FMutex);
  FDone.Lower = true;
  for (int k = 0; k < LevelCount; ++k, first = (first + 1) / 2) {
    FDone.LowerFirst[k] = FDone.LowerEnd[k] = first;
    FReady.LowerFirst[k].store(first, std::memory_order_release);
    FReady.LowerEnd[k].store(first, std::memory_order_release);
  }
}

void TLevelBuilder::DropLower() {
  std::lock_guard<std::mutex> lock(FMutex);
  FDone.Lower = false;
  for (int k = 0; k < LevelCount; ++k) {
    FDone.LowerEnd[k] = FDone.LowerFirst[k];
    FReady.LowerEnd[k].store(FDone.LowerFirst[k], std::memory_order_release);
  }
}

void TLevelBuilder::Advance() {
  std::lock_guard<std::mutex> lock(FMutex);
  FDone.Top[0] = std::max(FDone.Top[0], FDecoded.load(std::memory_order_acquire));
  if (FDone.Lower) FDone.LowerEnd[0] = std::max(FDone.LowerEnd[0], FLowerDecoded.load(std::memory_order_acquire));
  AdvanceLevels(FLevels, FDone);
  for (int k = 0; k < LevelCount; ++k) {
    if (FDone.Lower) FReady.LowerEnd[k].store(FDone.LowerEnd[k], std::memory_order_release);
    StoreMax(FReady.Top[k], FDone.Top[k]);
  }
}

void TLevelBuilder::Run() {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  constexpr uintptr_t Chunk = uintptr_t{4} << 20;
  int level = 0;
  uintptr_t next = 0, end = 0;
  bool populating = FPopulate;
  int halved = 0;
  int seen = 0;  // rows at the last look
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
    // Rows are halved a few dozen at a time, still in the cache: halving
    // each as it comes would keep this thread runnable beside two decoding
    // bands, taking turns with them on two cores. Rows that stop coming are
    // halved at the next look.
    const int rows = FDecoded.load(std::memory_order_acquire) + FLowerDecoded.load(std::memory_order_acquire);
    if (rows != halved && (std::abs(rows - halved) >= 32 || rows == seen)) {
      Advance();
      halved = rows;
      worked = true;
    }
    seen = rows;
    if (!worked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
