#include "platform/memoryblock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/errors.h"

namespace platform {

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

TMemoryBlock::~TMemoryBlock() {
  if (FData) munmap(FData, static_cast<size_t>(FSize));
}

}  // namespace platform
