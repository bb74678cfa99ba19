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
//
// A source that decodes two bands at once already keeps both cores busy: a
// third thread beside them would take its time from one band more than from
// the other, and the band it slowed would end late. So from TwoBands on, the
// helper stops, and each band's thread backs the pages just ahead of its own
// rows and halves its rows itself as it writes them, while they are still in
// the cache: the bands' work per row stays alike, and they end together.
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
  // A lower band comes, told by DecodedLower on a thread of its own at the
  // same time as Decoded is called on this one (see IRowSink).
  void TwoBands();
  // Rows first to end - 1 of level 0, a lower band, are written; end ==
  // first drops the band (its rows will be written again from the top).
  void DecodedLower(int first, int end);
  // Every row of level 0 is written: the other levels are completed here.
  void Finish();

 private:
  // Where one band's thread has backed the pages of each level so far.
  struct TBacked {
    std::array<uintptr_t, TPyramidLayout::LevelCount> Next{};  // address of the next page to back; 0: none yet
    bool Off = false;  // backing failed (an old kernel): the writes fault pages in
  };

  void Stop();
  void StartLower(int first);
  void DropLower();
  // Halves what the rows of level 0 allow, both bands; the locks keep two
  // threads from halving the same rows.
  void Advance();
  // Of two bands, the top one: its own rows, or both where it has reached
  // the lower band.
  void AdvanceTop();
  // Of two bands, the lower one: its own rows only.
  void AdvanceLower();
  // Backs the pages of each level from row first[k] on up to a little ahead
  // of row end[k] (level-k rows), continuing where backed stopped.
  void BackAhead(TBacked& backed, const std::array<int, TPyramidLayout::LevelCount>& first,
                 const std::array<int, TPyramidLayout::LevelCount>& end);
  void Run();

  TLevels& FLevels;                                    // the levels being built, owned by the caller
  TMipMapMap::TRowsReady& FReady;                      // where finished rows are published, owned by the caller
  const bool FPopulate;                                // back the levels' pages ahead of the decoder
  // Finished rows of each level (level-k rows): Top under FTopMutex; the
  // lower band's under FLowerMutex, Lower and LowerFirst under both.
  TBands FDone;
  std::mutex FTopMutex;
  std::mutex FLowerMutex;  // taken after FTopMutex where both are
  std::atomic<bool> FBanded{false};  // TwoBands was called: each band builds its own rows
  TBacked FTopBacked;                // pages backed for the top band's rows, under FTopMutex
  TBacked FLowerBacked;              // pages backed for the lower band's rows, under FLowerMutex
  std::atomic<int> FDecoded{0};  // rows of level 0 the decoder has written from the top (level-0 rows)
  std::atomic<int> FLowerDecoded{0};       // end of the lower band the decoder has written (level-0 rows)
  std::atomic<bool> FLowerStarted{false};  // a lower band was announced
  std::atomic<bool> FStop{false};
  std::optional<platform::THelperJob> FHelper;  // Run on the helper, while offered; last, so it ends first
};
