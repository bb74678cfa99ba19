#pragma once
#include <cstdint>
#include <memory>

namespace platform {

// Bytes that bitmaps can live in besides their own memory: a mapping of a
// file, whose pages the kernel can drop and read back instead of holding
// them in memory (and which outlive the process when the file is kept).
//
// A block made writable from a file writes through to it; a read-only one
// maps the file privately, so a stray write could only ever change this
// process's copy, never the file another process maps too.
//
// A file cut short while it is mapped does not end the process: from the
// first page read past the file's new end, the block holds zero bytes.
class TMemoryBlock {
 public:
  // bytes of the open file fd from offset (a multiple of the page size) on;
  // the file must be at least offset + bytes long. Throws EGliskoError.
  static std::shared_ptr<TMemoryBlock> MapFile(int fd, uint64_t offset, uint64_t bytes, bool writable);

  ~TMemoryBlock();
  TMemoryBlock(const TMemoryBlock&) = delete;
  TMemoryBlock& operator=(const TMemoryBlock&) = delete;

  // A block mapped writable from fd at offset goes on showing the same
  // bytes, but writes no longer reach the file: they make private copies of
  // the pages they touch. The addresses stay as they were.
  void StopWritingThrough(int fd, uint64_t offset);

  // Keeps fd (owned from now on) open as long as the block lives: a lock
  // held on it tells other processes that the file is in use.
  void HoldFile(int fd);

  uint8_t* Data() const { return FData; }
  uint64_t Size() const { return FSize; }

  static uint64_t PageSize();
  // Blocks found cut short since the process started.
  static uint64_t CutBlocks();

 private:
  TMemoryBlock(uint8_t* data, uint64_t size) : FData(data), FSize(size) {}

  uint8_t* FData = nullptr;   // the mapping, FSize bytes; owned (unmapped with the block)
  uint64_t FSize = 0;         // bytes
  int FHeld = -1;             // a descriptor closed with the block, -1 for none
};

}  // namespace platform
