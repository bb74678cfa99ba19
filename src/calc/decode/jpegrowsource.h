#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "calc/decode/rowsource.h"

struct TJpegDecoder;
namespace platform {
class TMemoryBlock;
}

// The map's JPEG decoded with libjpeg as the program's pyramid wants it:
// full size, blue, green, red, the floating-point inverse DCT and block
// smoothing. Errors: "Cannot open file %s"; "JPEG error #%d" with the
// decoder's message code. On decoder warnings the image is taken as far as
// the decoder delivers it, and Damage says what the first one was.
//
// A large baseline file is decoded on two cores: while one decompressor
// decodes from the top down to a seam row, a second one on a thread of its
// own reads the same bytes, reaches the seam without decoding pixels and
// decodes the rows below. It begins at the last restart marker above the
// seam where the file has them; else it walks the coded data from the start
// with a walker of its own (TJpegEntropyWalker), which takes about half the
// time libjpeg's skip takes, and begins there; where the walk cannot serve
// (a file read rather than mapped, damaged data, tables that lack a code the
// walker needs), it skips from the start with jpeg_skip_scanlines. Every row is
// the one a single decode gives, byte for byte: the lower band first decodes
// the rows just above the seam again, for the upsampling's context, and the
// two decodes of those rows must agree, or the upper decompressor goes on
// alone. A warning in either band is the image's first, as a single decode
// would have it. The band that ends first takes over the far part of the
// rows the other has left, as a share that a third decompressor decodes
// from the restart marker above it, or in a file without markers (of the
// upper band's rows only) from a place the lower band's walk passed; its
// rows are checked the same way. Progressive, arithmetic-coded and
// four-channel files, and small images, take one decode. Every decompressor
// transforms its blocks with the wide inverse DCT (TJpegIdct) where it gives
// libjpeg's bytes.
class TJpegRowSource : public TRowSource {
 public:
  // When and where a decode is split in two bands.
  struct TSplitRule {
    // Images of fewer pixels decode in one band: under a few megapixels a
    // decode takes a few tens of milliseconds, and a second decompressor
    // and thread gain little there.
    uint64_t MinPixels = uint64_t{4} << 20;
    // The level-0 row where the lower band begins; 0 chooses it so that
    // both bands end together (a multiple of 128, so that no level's halving
    // straddles the seam).
    int SeamRow = 0;
    // Start the lower band at a restart marker where the file has them.
    bool FromRestarts = true;
    // Else walk the coded data to the seam where the walk can serve, rather
    // than skip with libjpeg.
    bool Walk = true;
    // Pixels one skip covers at most. A skip calls no progress hook, so the
    // lower band looks at a cancel and at the upper band's progress between
    // skips; and where the upsampling reads context rows, each skip ends by
    // decoding an iMCU row in full, which costs the band more the more
    // skips it makes. Some 40 ms a skip on this machine's cores.
    uint64_t SkipPixels = uint64_t{16} << 20;
    // The band that ends first takes over the far part of the rows the
    // other has left, as a share, when they are at least this many pixels:
    // the share's start and the check of its first rows cost about as much
    // as decoding a few hundred thousand pixels, and halving the share's
    // rows is left for the end.
    uint64_t SharePixels = uint64_t{16} << 20;
    // For tests: the level-0 row where a share begins, whatever the timing
    // (above the seam, of the upper band's rows; below it, of the lower
    // band's); 0 leaves it to the timing.
    int ShareRow = 0;
  };
  // How the last ReadRows decoded.
  enum class TBands {
    One,         // one decode from the top
    Skipped,     // two bands, the lower one skipping to its seam
    Walked,      // two bands, the lower one walking the coded data to its seam
    Restarted,   // two bands, the lower one starting at a restart marker
    Abandoned,   // two bands begun, the lower one given up and decoded from the top
  };

  // The file at path, opened when the header is read (on the loading thread).
  explicit TJpegRowSource(std::string path);
  // Bytes in memory, which must outlive the source.
  TJpegRowSource(const uint8_t* data, size_t size);
  ~TJpegRowSource() override;

  TImageHeader ReadHeader() override;
  void ReadRows(platform::TBitmap& level0, uint64_t decoderBudget, IRowSink& sink) override;
  std::string FilePath() const override { return FPath; }
  int OpenFile() override;
  std::string Damage() const override;

  // For tests: split small images, at a chosen row.
  void SetSplitRule(const TSplitRule& rule) { FRule = rule; }
  TBands LastBands() const { return FBands; }
  int LastSeam() const { return FSeam; }  // level-0 row; the height after one decode
  int LastShare() const { return FShare; }  // level-0 row where a share taken began; 0 for none

 private:
  // Where the lower band begins: a row set here, or the lowest row the band
  // may choose as it goes.
  struct TSeam {
    int Row = 0;  // 0: one decode
    bool ChosenByBand = false;
  };
  void ReadRowsInTwoBands(platform::TBitmap& level0, IRowSink& sink, TSeam seam);
  TSeam ChooseSeam(bool restarts) const;
  TSplitRule FRule;
  TBands FBands = TBands::One;
  int FSeam = 0;
  int FShare = 0;
  std::string FPath;                 // empty for a source in memory
  const uint8_t* FData = nullptr;    // bytes of a source in memory, not owned
  size_t FSize = 0;                  // bytes at FData
  std::unique_ptr<FILE, int (*)(FILE*)> FFile{nullptr, &std::fclose};
  uint64_t FFileSize = 0;            // bytes of FFile, as at its opening
  bool FOpenedAhead = false;         // FFile was opened by OpenFile for the next ReadHeader
  std::shared_ptr<platform::TMemoryBlock> FMapped;  // the file's bytes, mapped, when it could be
  uint64_t FCutBefore = 0;           // mapped blocks found cut short before ReadRows
  bool FCut = false;                 // the mapped file was cut short while read
  std::unique_ptr<TJpegDecoder> FDecoder;  // from ReadHeader on
};
