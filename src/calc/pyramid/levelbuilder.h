#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "calc/pyramid/mipmapmap.h"
#include "calc/pyramid/pyramidlayout.h"
#include "platform/helperthread.h"

// Builds levels 1 and up while the decoder fills level 0, on a second thread
// for large images.
//
// Fresh anonymous memory is slow to fault in, most of all in a virtual
// machine whose host backs guest memory only on first touch: for a large
// image the faults can cost as much as the decoding itself. So while the
// decoder works on one core, the second thread first asks the kernel to back
// the levels, top rows first, so the decoder mostly writes into memory that
// is there already; MADV_POPULATE_WRITE backs pages without changing their
// contents, so it may run over rows the decoder has written. Then it halves
// the rows the decoder has published so far, which takes that work off the
// decoder's thread too. When the decoder is done it finishes whatever halving
// is left itself, so a helper that the busy machine starves (or that is busy
// elsewhere) delays nothing.
class TLevelBuilder {
 public:
  using TLevels = TPyramidLayout::TLevels;

  // The rows of each level built so far: those from the top and, while a
  // source decodes a lower band at the same time, that band's. Level-k rows.
  struct TBands {
    std::array<int, TPyramidLayout::LevelCount> Top{};         // rows 0 to Top - 1
    std::array<int, TPyramidLayout::LevelCount> LowerFirst{};  // first row of the lower band
    std::array<int, TPyramidLayout::LevelCount> LowerEnd{};    // rows LowerFirst to LowerEnd - 1
    bool Lower = false;                                        // a lower band is being built
  };

  // ready is told the rows of each level that are finished, as they are.
  // populate: back the levels ahead of the decoder (not for levels mapped
  // from a file because they do not fit in memory: that would fill memory
  // with them).
  TLevelBuilder(TLevels& levels, TMipMapMap::TRowsReady& ready, bool populate);
  ~TLevelBuilder() { Stop(); }
  TLevelBuilder(const TLevelBuilder&) = delete;
  TLevelBuilder& operator=(const TLevelBuilder&) = delete;

  // Rows 0 to rows - 1 of level 0 are written.
  void Decoded(int rows);
  // Rows first to end - 1 of level 0, a lower band, are written; end ==
  // first drops the band (its rows will be written again from the top).
  void DecodedLower(int first, int end);
  // Every row of level 0 is written: the other levels are completed here.
  void Finish();

 private:
  void Stop();
  void StartLower(int first);
  void DropLower();
  // Halves what the rows of level 0 allow; the lock keeps the two threads
  // from halving the same rows.
  void Advance();
  void Run();

  TLevels& FLevels;                                    // the levels being built, owned by the caller
  TMipMapMap::TRowsReady& FReady;                      // where finished rows are published, owned by the caller
  const bool FPopulate;                                // back the levels' pages ahead of the decoder
  TBands FDone;                                        // finished rows of each level (level-k rows), under FMutex
  std::mutex FMutex;
  std::atomic<int> FDecoded{0};  // rows of level 0 the decoder has written from the top (level-0 rows)
  std::atomic<int> FLowerDecoded{0};       // end of the lower band the decoder has written (level-0 rows)
  std::atomic<bool> FLowerStarted{false};  // a lower band was announced
  std::atomic<bool> FStop{false};
  std::optional<platform::THelperJob> FHelper;  // Run on the helper, while offered; last, so it ends first
};
