#pragma once
#include <cstdint>
#include <vector>

struct jpeg_decompress_struct;

// The entropy-coded data of a baseline, Huffman-coded JPEG scan without
// restart markers, walked MCU by MCU without decoding a pixel: each code is
// read for its length alone and the DC differences are only summed. That is
// a good deal less work than libjpeg's own skip, which decodes every value.
//
// It serves the lower band of a decode in two: once the walk reaches the
// band's first iMCU row, HandOff writes the bytes that let a second
// decompressor begin the scan there. They are one iMCU row of made-up blocks
// whose DC values leave each component's prediction where the file has it,
// and whose length in bits puts the file's next bit where it lies in its
// byte; then come the file's own bytes. The made-up row decodes to rows the
// band drops.
class TJpegEntropyWalker {
 public:
  // A Huffman table as the file defines it.
  struct TTable {
    uint8_t Counts[17] = {};    // codes of each length 1 to 16; [0] unused
    uint8_t Symbols[256] = {};  // in the order of their codes
  };
  // The scan's coding.
  struct TLayout {
    std::vector<TTable> Dc, Ac;           // per component of the scan
    std::vector<uint8_t> BlockComponent;  // per block of an MCU, in coding order: its component of the scan
    uint64_t McusPerRow = 0;              // MCUs in one iMCU row
  };
  // Where an MCU begins in the file.
  struct TPlace {
    uint64_t Byte = 0;        // file offset of the byte holding the MCU's first bit
    int Bit = 0;              // bits of that byte before it, from the most significant (0 to 7)
    int Predictions[4] = {};  // DC prediction of each component of the scan, in quantised units
  };

  // The layout of the scan whose header info has read; false for a scan
  // the walker does not walk (restart markers, precision other than 8 bits).
  static bool LayoutOf(const jpeg_decompress_struct& info, TLayout& layout);
  // MCUs in one iMCU row of the scan whose header info has read.
  static unsigned McusPerRow(const jpeg_decompress_struct& info);

  // data holds the whole file and must outlive the walker; scanStart is the
  // offset of the scan's first entropy-coded byte. Usable() is false for a
  // layout this walker cannot walk (a table libjpeg would not accept).
  TJpegEntropyWalker(const TLayout& layout, const uint8_t* data, uint64_t size, uint64_t scanStart);
  bool Usable() const { return FUsable; }
  // Walks over mcus more MCUs. False when the data ends or shows damage
  // first (a marker, a code no table has): the walk is over then.
  bool Walk(uint64_t mcus);
  // Where the next MCU begins.
  TPlace Place() const;

  // The bytes that stand in for the scan's data before place, which must be
  // the start of an iMCU row: appended to bytes, with the file's offset from
  // which its bytes follow them. False when the file's tables lack the
  // codes the made-up row needs (an optimised table may).
  static bool HandOff(const TLayout& layout, const TPlace& place, const uint8_t* data, uint64_t size,
                      std::vector<uint8_t>& bytes, uint64_t& resume);

  // Bits of code looked up at once.
  static constexpr int kLookBits = 13;

 private:
  // A table for walking: the codes of up to kLookBits bits looked up at once.
  struct TWalkTable {
    // By the next kLookBits bits; 0 where the code is longer. For AC tables:
    // bits the code and its value take (low byte), and coefficients it
    // covers (high byte; 64 for an end of block). For DC tables: the code's
    // length (low byte) and the bits of its value (high byte).
    uint16_t Fast[1 << kLookBits] = {};
    // AC tables only: as many codes with their values as the next kLookBits
    // bits hold, up to an end of block: their bits (low five bits), whether
    // they end the block (kEndOfBlock), and the coefficients they cover,
    // the end of block counted as one (high byte). 0 where not one fits.
    uint16_t Many[1 << kLookBits] = {};
    int32_t MaxCode[17] = {};    // largest code of each length 1 to 16; -1 for none
    int32_t Offset[17] = {};     // index in Symbols of a code of each length, less the code
    uint8_t Symbols[256] = {};
  };
  static constexpr uint16_t kEndOfBlock = 0x20;
  struct TReader;
  static bool MakeWalkTable(const TTable& table, bool ac, TWalkTable& out);

  bool FUsable = false;
  std::vector<TWalkTable> FTables;       // DC tables of the scan's components, then their AC tables
  std::vector<uint8_t> FBlockComponent;  // as in the layout
  int FComponents = 0;
  const uint8_t* FData = nullptr;        // the file, not owned
  const uint8_t* FEnd = nullptr;
  const uint8_t* FNext = nullptr;        // next byte of the file to read into FBits
  uint64_t FBuffer = 0;                  // bits read and not walked, from the most significant
  int FBits = 0;                         // bits in FBuffer
  int FFillBits = 0;                     // of those, zeros put in past a marker or the end
  int FPredictions[4] = {};
};
