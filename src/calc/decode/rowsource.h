#pragma once
#include <cstdint>
#include <string>

#include "platform/bitmap.h"
#include "platform/messagename.h"

// What a decoder learns from a file's header, before any pixel.
struct TImageHeader {
  int Width = 0;             // level-0 pixels
  int Height = 0;            // level-0 pixels
  uint64_t DecoderBytes = 0;  // image-sized memory the decoder itself will take besides level 0 (a progressive JPEG's coefficients)
};

// Where a row source reports as it writes level 0. Called on the thread that
// runs the source, except for a lower band's rows (below).
class IRowSink {
 public:
  virtual ~IRowSink() = default;
  // Rows 0 to rows - 1 of level 0 are written and may be read.
  virtual void RowsWritten(int rows) = 0;
  // The source decodes a lower band at the same time as the rows from the
  // top, on a thread of its own, from now on until it returns: each band's
  // calls come from the thread that wrote its rows, so that the work those
  // rows ask for (the levels above them) is done there while they are still
  // in the cache, and the two cores share it as they share the decoding.
  // Called once, on the thread that runs the source, before any lower band
  // is told.
  virtual void TwoBandsStarting() {}
  // Rows first to end - 1 of level 0 are written and may be read: a lower
  // band that the source decodes at the same time as the rows from the top,
  // told on the lower band's own thread, at the same time as RowsWritten.
  // first is the same in every call of one load and end only grows, until
  // the top reaches the band; from then on RowsWritten tells both as one,
  // and the lower band's thread has ended. end == first, before RowsWritten
  // has reached first, drops the band: told on the thread that runs the
  // source once the band's thread has ended; its rows are written again
  // from the top and told by RowsWritten. A sink may ignore the band and
  // wait for RowsWritten.
  virtual void LowerRowsWritten(int first, int end) {
    (void)first;
    (void)end;
  }
  // True once the load is cancelled: the source returns as soon as it can,
  // leaving level 0 partly written.
  virtual bool Cancelled() const = 0;
};

// The sink of a decode that nobody watches or cancels: a tile decoded whole,
// or a fuzzer's input.
class TUnwatchedSink : public IRowSink {
 public:
  void RowsWritten(int) override {}
  bool Cancelled() const override { return false; }
};

// A decoder that hands an image to the pyramid row by row from the top: the
// JPEG decoder, libvips for other formats, and in tests a source stepped by
// hand. TMipMapMap::Build drives it: ReadHeader once, then, once level 0 is
// sized to the header, ReadRows once. Both run on the loading thread and
// throw EGliskoError with the program's message on a fault.
class TRowSource {
 public:
  virtual ~TRowSource() = default;
  virtual TImageHeader ReadHeader() = 0;
  // Writes every row of level0, telling sink after each batch: from the top,
  // or (a JPEG large enough) in two bands at once.
  // decoderBudget bounds the decoder's own memory (bytes). Rows a damaged
  // file does not deliver are written black, so on a normal return every row
  // is written, unless sink was cancelled.
  virtual void ReadRows(platform::TBitmap& level0, uint64_t decoderBudget, IRowSink& sink) = 0;
  // The image file the rows come from, whose pyramid may be kept for the
  // next open of it (see TPyramidCache); empty for a source that is not a
  // file, whose pyramid is never kept.
  virtual std::string FilePath() const { return {}; }
  // Opens the image file ahead of ReadHeader, which then decodes from that
  // same opening: what tells the file apart for a kept pyramid
  // (TImageIdentity) is read from the descriptor returned, so the identity
  // and the pixels are of one file even when another is put at its name
  // meanwhile. -1 for a source that is no file or that opens it by name
  // itself (libvips). Throws as ReadHeader would when the file cannot be
  // opened. On the loading thread.
  virtual int OpenFile() { return -1; }
  // After ReadRows: what was wrong with the image's data, for the person
  // ("the image ends after 112 of 256 rows"), or "" when it was sound. A
  // damaged image still shows as far as it goes, but is never kept.
  virtual std::string Damage() const { return {}; }
};

// The warning that tells the person about a damaged image: the file's
// name as messages show it ("(memory)" for none) and what was wrong.
inline std::string DamageWarning(const std::string& path, const std::string& damage) {
  return "The image file " + (path.empty() ? std::string("(memory)") : platform::MessageFileName(path)) +
         " is damaged: " + damage;
}
