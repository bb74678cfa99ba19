#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "calc/pyramid/pyramidlayout.h"

// The one place where a pyramid's level memory comes from. All eight levels
// of a new pyramid lie in one block mapped from the kernel; when the last
// level of a complete pyramid is released, its block is kept (one at most)
// and handed to the next pyramid that fits it, so replacing a map does not
// pay again for fresh zeroed pages. A kept block is marked free-able: the
// kernel may take its pages back under memory pressure, and they come back
// zeroed at the next touch. The block of a load that was cancelled or failed
// goes straight back to the kernel.
//
// Thread-safe: blocks are taken on the loading thread and released on
// whichever thread drops the last level.
class TLevelBlock {
 public:
  using TLevels = TPyramidLayout::TLevels;

  // The levels of an image of width x height, as TPyramidLayout sizes them,
  // pixels undefined, in one block that *block refers to while
  // any level does. Throws EGliskoError naming the size when the memory
  // cannot be had.
  static TLevels Allocate(int width, int height, std::shared_ptr<TLevelBlock>& block);
  // Returns the kept block, if any, to the kernel.
  static void Trim();
  // Bytes of the kept block (0: none).
  static uint64_t KeptBytes();

  ~TLevelBlock();
  TLevelBlock(const TLevelBlock&) = delete;
  TLevelBlock& operator=(const TLevelBlock&) = delete;

  // The pyramid in the block is complete: keep the block once it is released.
  void KeepWhenReleased() { FKeep = true; }
  uint8_t* Bits() const { return FBits; }
  uint64_t Bytes() const { return FBytes; }

 private:
  TLevelBlock(uint8_t* bits, uint64_t bytes) : FBits(bits), FBytes(bytes) {}

  uint8_t* FBits;                 // the mapping, owned
  uint64_t FBytes;                // its length
  std::atomic<bool> FKeep{false};  // kept for the next pyramid when released
};
