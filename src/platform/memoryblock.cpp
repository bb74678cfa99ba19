#include "platform/memoryblock.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/errors.h"

namespace platform {

namespace {

// The file-backed blocks alive now, as [begin, end) addresses, for the
// handler of SIGBUS, which may read only what is lock-free. A kept file cut
// short by another process (a clean-up tool, a full disc, a careless hand)
// makes every read of a page past its new end raise SIGBUS; the handler puts
// zero pages, black, in place of the rest of that block, and the program
// goes on with the map it shows. The next open sees the short file and
// decodes afresh.
struct TGuardedRange {
  std::atomic<uintptr_t> Begin{0};
  std::atomic<uintptr_t> End{0};
};
constexpr int GuardedRanges = 256;  // far more than the few pyramids a process holds at once
TGuardedRange GGuarded[GuardedRanges];
struct sigaction GPreviousBusAction {};
std::atomic<uint64_t> GCutBlocks{0};

extern "C" void OnBusError(int signal, siginfo_t* info, void* context) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  const uintptr_t pageMask = ~static_cast<uintptr_t>(TMemoryBlock::PageSize() - 1);
  for (TGuardedRange& range : GGuarded) {
    const uintptr_t begin = range.Begin.load(std::memory_order_acquire);
    const uintptr_t end = range.End.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= end) continue;
    const uintptr_t page = at & pageMask;
    if (mmap(reinterpret_cast<void*>(page), end - page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
             -1, 0) != MAP_FAILED) {
      GCutBlocks.fetch_add(1, std::memory_order_relaxed);
      return;  // the faulting access runs again, on the zero page
    }
  }
  // Not one of ours: whoever handled SIGBUS before does, else the default.
  if ((GPreviousBusAction.sa_flags & SA_SIGINFO) != 0 && GPreviousBusAction.sa_sigaction) {
    GPreviousBusAction.sa_sigaction(signal, info, context);
  } else if (GPreviousBusAction.sa_handler != SIG_DFL && GPreviousBusAction.sa_handler != SIG_IGN) {
    GPreviousBusAction.sa_handler(signal);
  } else {
    ::signal(SIGBUS, SIG_DFL);  // the access faults again and ends the process as it would have
  }
}

void Guard(uint8_t* data, uint64_t bytes) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &GPreviousBusAction);
  });
  const auto begin = reinterpret_cast<uintptr_t>(data);
  for (TGuardedRange& range : GGuarded) {
    uintptr_t free = 0;
    if (range.Begin.compare_exchange_strong(free, UINTPTR_MAX)) {
      range.End.store(begin + bytes, std::memory_order_release);
      range.Begin.store(begin, std::memory_order_release);
      return;
    }
  }
}

void Unguard(uint8_t* data) {
  const auto begin = reinterpret_cast<uintptr_t>(data);
  for (TGuardedRange& range : GGuarded) {
    if (range.Begin.load(std::memory_order_acquire) == begin) {
      range.End.store(0, std::memory_order_release);
      range.Begin.store(0, std::memory_order_release);
      return;
    }
  }
}

}  // namespace

uint64_t TMemoryBlock::CutBlocks() { return GCutBlocks.load(std::memory_order_relaxed); }

uint64_t TMemoryBlock::PageSize() {
  static const uint64_t size = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uint64_t>(page) : uint64_t{4096};
  }();
  return size;
}

std::shared_ptr<TMemoryBlock> TMemoryBlock::MapFile(int fd, uint64_t offset, uint64_t bytes, bool writable) {
  if (bytes == 0) return std::shared_ptr<TMemoryBlock>(new TMemoryBlock(nullptr, 0));
  // The bound keeps the length and the offset within what mmap's types hold.
  void* data = bytes > static_cast<uint64_t>(PTRDIFF_MAX) || offset > static_cast<uint64_t>(INT64_MAX) ||
                       offset % PageSize() != 0
                   ? MAP_FAILED
                   : mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE,
                          writable ? MAP_SHARED : MAP_PRIVATE, fd, static_cast<off_t>(offset));
  if (data == MAP_FAILED) throw EGliskoError("Cannot map " + std::to_string(bytes) + " bytes of a file");
  Guard(static_cast<uint8_t*>(data), bytes);
  return std::shared_ptr<TMemoryBlock>(new TMemoryBlock(static_cast<uint8_t*>(data), bytes));
}

void TMemoryBlock::StopWritingThrough(int fd, uint64_t offset) {
  if (!FData) return;
  // A private mapping of the same file over the same addresses replaces the
  // shared one in one step; should that fail, the pages at least become
  // read-only, so a stray write faults instead of changing the file.
  if (mmap(FData, static_cast<size_t>(FSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
           static_cast<off_t>(offset)) == MAP_FAILED) {
    mprotect(FData, static_cast<size_t>(FSize), PROT_READ);
  }
}

void TMemoryBlock::HoldFile(int fd) {
  if (FHeld >= 0) close(FHeld);
  FHeld = fd;
}

TMemoryBlock::~TMemoryBlock() {
  if (FHeld >= 0) close(FHeld);
  if (!FData) return;
  Unguard(FData);
  munmap(FData, static_cast<size_t>(FSize));
}

}  // namespace platform
