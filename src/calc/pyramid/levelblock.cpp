#include "calc/pyramid/levelblock.h"

#include <sys/mman.h>

#include <mutex>

#include "calc/pyramid/memorylimit.h"
#include "platform/errors.h"

namespace {

constexpr uint64_t HugePage = uint64_t{2} << 20;
// Below this the kernel's pages are cheap, and a kept block would only hold
// memory for nothing.
constexpr uint64_t SmallestKept = uint64_t{16} << 20;

// The block kept from the last complete pyramid released.
std::mutex GKeptMutex;
uint8_t* GKeptBits = nullptr;  // under GKeptMutex
uint64_t GKeptBytes = 0;       // under GKeptMutex

void Unmap(uint8_t* bits, uint64_t bytes) {
  if (bits) munmap(bits, bytes);
}

// Each level starts on a cache line of its own.
constexpr uint64_t CacheLine = 64;

// Takes the kept block when it is large enough and not more than twice what
// is needed; otherwise returns it to the kernel, so two large blocks are not
// held at once.
uint8_t* TakeKept(uint64_t bytes, uint64_t& got) {
  std::lock_guard<std::mutex> lock(GKeptMutex);
  uint8_t* bits = GKeptBits;
  const uint64_t kept = GKeptBytes;
  GKeptBits = nullptr;
  GKeptBytes = 0;
  if (bits && kept >= bytes && kept / 2 <= bytes) {
    got = kept;
    return bits;
  }
  Unmap(bits, kept);
  return nullptr;
}

}  // namespace

TLevelBlock::TLevels TLevelBlock::Allocate(int width, int height, std::shared_ptr<TLevelBlock>& block) {
  const TPyramidLayout layout = TPyramidLayout::For(width, height, CacheLine);
  const uint64_t bytes = layout.Bytes;
  uint64_t got = 0;
  uint8_t* bits = bytes > 0 ? TakeKept(bytes, got) : nullptr;
  if (bits == nullptr && bytes > 0) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      throw platform::EGliskoError(TooLargeMessage(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
    }
    bits = static_cast<uint8_t*>(p);
    got = bytes;
    // Large levels are written once from end to end: huge pages spare the
    // hundreds of thousands of page faults that small pages cost there.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(bits);
    const uintptr_t first = (begin + HugePage - 1) & ~(HugePage - 1);
    const uintptr_t last = (begin + bytes) & ~(HugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  block.reset(new TLevelBlock(bits, got));
  return layout.Place(bits, block);
}

TLevelBlock::~TLevelBlock() {
  if (!FKeep || FBytes < SmallestKept) {
    Unmap(FBits, FBytes);
    return;
  }
#ifdef MADV_FREE
  // Kept, but the kernel may take the pages back if it needs them; a write
  // to a page it did not take costs nothing.
  madvise(FBits, FBytes, MADV_FREE);
#endif
  std::lock_guard<std::mutex> lock(GKeptMutex);
  Unmap(GKeptBits, GKeptBytes);
  GKeptBits = FBits;
  GKeptBytes = FBytes;
}

void TLevelBlock::Trim() {
  std::lock_guard<std::mutex> lock(GKeptMutex);
  Unmap(GKeptBits, GKeptBytes);
  GKeptBits = nullptr;
  GKeptBytes = 0;
}

uint64_t TLevelBlock::KeptBytes() {
  std::lock_guard<std::mutex> lock(GKeptMutex);
  return GKeptBytes;
}
