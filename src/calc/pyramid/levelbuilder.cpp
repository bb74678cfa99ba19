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

// The rows of levels 1 and up that the rows of level 0 decoded so far allow
// are built the lower band's first, then the top's. A lower band's level-k
// rows begin at the first row made wholly of its own level k - 1 rows, so
// the bands never read each other's rows; the row that straddles the seam is
// built from the top once the top band has reached the lower one, and from
// there on the top band takes the lower band's rows as its own instead of
// building them again.

// The lower band's rows: nothing of the top's is read or written.
void AdvanceLowerLevels(TLevelBuilder::TLevels& levels, TLevelBuilder::TBands& done) {
  for (int k = 1; k < LevelCount; ++k) {
    int& end = done.LowerEnd[k];
    while (end < levels[k].Height() && 2 * end + 2 <= done.LowerEnd[k - 1]) HalveRow(levels[k - 1], levels[k], end++);
  }
}

// The top's rows, joined with the lower band's where they meet. Without
// join nothing of the lower band is read, which is sound while the top's
// level-0 rows end above the lower band's first: the top's level-k rows,
// each made of two of level k - 1, then end above the lower band's level-k
// rows too.
void AdvanceTopLevels(TLevelBuilder::TLevels& levels, TLevelBuilder::TBands& done, bool join) {
  const auto meet = [&done, join](int k) {
    if (join && done.Lower && done.Top[k] >= done.LowerFirst[k]) done.Top[k] = std::max(done.Top[k], done.LowerEnd[k]);
  };
  meet(0);
  for (int k = 1; k < LevelCount; ++k) {
    const int height = levels[k].Height();
    for (meet(k); done.Top[k] < height && 2 * done.Top[k] + 2 <= done.Top[k - 1]; meet(k)) {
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

// Pages are backed a few megabytes at a time, ahead of the rows that will
// be written into them.
constexpr uintptr_t Chunk = uintptr_t{4} << 20;

// The whole pages of bitmap's rows from row first to its end: the partial
// ones at the ends may hold others' data, and the first write faults them in
// anyway. Empty for a bitmap with no memory.
struct TPages {
  uintptr_t Begin = 0, End = 0;
};
TPages WholePages(const TBitmap& bitmap, int first) {
  if (!bitmap.Bits()) return {};
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t bits = reinterpret_cast<uintptr_t>(bitmap.Bits());
  const uintptr_t stride = static_cast<uintptr_t>(bitmap.Stride());
  return {(bits + stride * static_cast<uintptr_t>(first) + page - 1) & ~(page - 1),
          (bits + stride * static_cast<uintptr_t>(bitmap.Height())) & ~(page - 1)};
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
  if (FBanded.load()) {
    AdvanceTop();
  } else if (!FHelper || !FHelper->Offered()) {
    Advance();
  }
}

void TLevelBuilder::TwoBands() {
  Stop();
  FBanded.store(true);
}

void TLevelBuilder::DecodedLower(int first, int end) {
  if (end <= first) {
    DropLower();
    return;
  }
  if (!FLowerStarted.exchange(true)) StartLower(first);
  FReady.LowerEnd[0].store(end, std::memory_order_release);
  FLowerDecoded.store(end, std::memory_order_release);
  if (FBanded.load()) {
    AdvanceLower();
  } else if (!FHelper || !FHelper->Offered()) {
    Advance();
  }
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
  std::scoped_lock lock(FTopMutex, FLowerMutex);
  FDone.Lower = true;
  for (int k = 0; k < LevelCount; ++k, first = (first + 1) / 2) {
    FDone.LowerFirst[k] = FDone.LowerEnd[k] = first;
    FReady.LowerFirst[k].store(first, std::memory_order_release);
    FReady.LowerEnd[k].store(first, std::memory_order_release);
  }
}

void TLevelBuilder::DropLower() {
  std::scoped_lock lock(FTopMutex, FLowerMutex);
  FDone.Lower = false;
  for (int k = 0; k < LevelCount; ++k) {
    FDone.LowerEnd[k] = FDone.LowerFirst[k];
    FReady.LowerEnd[k].store(FDone.LowerFirst[k], std::memory_order_release);
  }
}

void TLevelBuilder::Advance() {
  std::scoped_lock lock(FTopMutex, FLowerMutex);
  FDone.Top[0] = std::max(FDone.Top[0], FDecoded.load(std::memory_order_acquire));
  if (FDone.Lower) {
    FDone.LowerEnd[0] = std::max(FDone.LowerEnd[0], FLowerDecoded.load(std::memory_order_acquire));
    AdvanceLowerLevels(FLevels, FDone);
  }
  AdvanceTopLevels(FLevels, FDone, true);
  for (int k = 0; k < LevelCount; ++k) {
    if (FDone.Lower) FReady.LowerEnd[k].store(FDone.LowerEnd[k], std::memory_order_release);
    StoreMax(FReady.Top[k], FDone.Top[k]);
  }
}

void TLevelBuilder::AdvanceTop() {
  std::unique_lock<std::mutex> lock(FTopMutex);
  FDone.Top[0] = std::max(FDone.Top[0], FDecoded.load(std::memory_order_acquire));
  // Lower and LowerFirst change only under both locks, so they may be read
  // under either.
  if (FDone.Lower && FDone.Top[0] >= FDone.LowerFirst[0]) {
    lock.unlock();
    Advance();
    return;
  }
  if (FPopulate && !FTopBacked.Off) BackAhead(FTopBacked, {}, FDone.Top);
  AdvanceTopLevels(FLevels, FDone, false);
  for (int k = 1; k < LevelCount; ++k) StoreMax(FReady.Top[k], FDone.Top[k]);
}

void TLevelBuilder::AdvanceLower() {
  std::lock_guard<std::mutex> lock(FLowerMutex);
  if (!FDone.Lower) return;  // dropped meanwhile
  FDone.LowerEnd[0] = std::max(FDone.LowerEnd[0], FLowerDecoded.load(std::memory_order_acquire));
  if (FPopulate && !FLowerBacked.Off) BackAhead(FLowerBacked, FDone.LowerFirst, FDone.LowerEnd);
  AdvanceLowerLevels(FLevels, FDone);
  for (int k = 1; k < LevelCount; ++k) FReady.LowerEnd[k].store(FDone.LowerEnd[k], std::memory_order_release);
}

void TLevelBuilder::BackAhead(TBacked& backed, const std::array<int, LevelCount>& first,
                              const std::array<int, LevelCount>& end) {
  for (int k = 0; k < LevelCount; ++k) {
    const TBitmap& bitmap = FLevels[k];
    if (!bitmap.Bits()) continue;
    const TPages pages = WholePages(bitmap, first[k]);
    uintptr_t& next = backed.Next[k];
    if (next == 0) next = pages.Begin;
    const uintptr_t want = std::min(pages.End, reinterpret_cast<uintptr_t>(bitmap.ScanLine(end[k])) + Chunk);
    while (next < want) {
      const uintptr_t to = std::min(pages.End, next + Chunk);
      if (!Populate(next, to - next)) {
        backed.Off = true;
        return;
      }
      next = to;
    }
  }
}

void TLevelBuilder::Run() {
  int level = 0;
  uintptr_t next = 0, end = 0;
  bool populating = FPopulate;
  int halved = 0;
  int seen = 0;  // rows at the last look
  while (!FStop) {
    bool worked = false;
    if (populating) {
      while (next >= end && level < LevelCount) {
        const TPages pages = WholePages(FLevels[level++], 0);
        next = pages.Begin;
        end = pages.End;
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
