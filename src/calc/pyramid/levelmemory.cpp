#include "calc/pyramid/levelmemory.h"

#include <sys/mman.h>

#include <mutex>
#include <string>

#include "platform/errors.h"

using platform::TBitmap;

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
uint64_t Align(uint64_t bytes) { return (bytes + 63) & ~uint64_t{63}; }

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

std::string TooLargeMessage(uint64_t width, uint64_t height) {
  return "Not enough memory to open an image of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels";
}

TLevelBlock::TLevels TLevelBlock::Allocate(int width, int height, std::shared_ptr<TLevelBlock>& block) {
  uint64_t offsets[8];
  uint64_t bytes = 0;
  int w = width, h = height;
  for (int k = 0; k < 8; ++k) {
    offsets[k] = bytes;
    bytes += Align(static_cast<uint64_t>(TBitmap::StrideFor(w)) * static_cast<uint64_t>(h));
    w /= 2;
    h /= 2;
  }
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
  TLevels levels;
  w = width;
  h = height;
  for (int k = 0; k < 8; ++k) {
    levels[k] = TBitmap(w, h, bits ? bits + offsets[k] : nullptr, block);
    w /= 2;
    h /= 2;
  }
  return levels;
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
