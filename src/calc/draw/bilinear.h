#pragma once
#include <cstdint>
#include <vector>

#include "platform/bitmap.h"

// The bilinear blend shared by the filtered view and the overview: which
// source pixels and weights each target column and row uses is decided by the
// caller; this class only turns those tables into target pixels, as fast as
// the machine allows but always byte-identical to the plain scalar loop
// (the exactness rules are in platform/fpu.h).
class TBilinear {
 public:
  // How rows are computed. Auto blends each source row once for all target
  // rows that use it, in vector code when the processor has it, and splits
  // large targets across two threads. Scalar is the reference: the plain
  // per-pixel loop on the calling thread, which every other kernel must match
  // byte for byte. The rest are the pieces of Auto taken one at a time:
  // VectorOneThread is the widest vector code the processor has (AVX-512 or
  // AVX2), Avx2OneThread the AVX2 code even where AVX-512 is there.
  // Kernels the processor lacks fall back to the next narrower code.
  enum class TKernel { Auto, Scalar, VectorOneThread, ScalarTwoThreads, TwoStageScalar, Avx2OneThread };

  // Tables for a target of width x height; every column and row starts black.
  TBilinear(int width, int height);

  // Target column c blends source bytes at offsetA (left pixel) and offsetB
  // (right pixel) of the source rows with weight fx on the right one.
  void SetColumn(int c, int32_t offsetA, int32_t offsetB, double fx);
  // Target row r blends source rows upper and lower with weight fy on the lower.
  void SetRow(int r, int32_t upper, int32_t lower, double fy);

  // Writes every pixel of target (already width x height) from source.
  void Render(const platform::TBitmap& source, platform::TBitmap& target, TKernel kernel = TKernel::Auto) const;

  // For the wide vector code: eight consecutive target columns whose sixteen source pixels lie within
  // 64 bytes of a source row, so one load and one byte permute fetch them.
  struct TColumnGroup {
    int32_t Base = -1;      // byte offset in a source row of the first byte loaded; -1: not a group
    uint64_t Mask = 0;      // which of the 64 bytes from Base may be read (all within the row)
    uint8_t Index[64] = {};  // bytes 0..23: left pixels' channels, 24..47: right pixels', as offsets from Base
  };

 private:
  enum class TPath { Plain, TwoStageScalar, TwoStageVector, TwoStageWide };
  class TRowDealer;
  // Renders the rows dealer hands out, from the top down, or the bottom up.
  void RenderRows(const platform::TBitmap& source, platform::TBitmap& target, TRowDealer& dealer, bool upwards,
                  TPath path, const std::vector<TColumnGroup>& groups) const;
  std::vector<TColumnGroup> ColumnGroups(int32_t rowBytes) const;

  int FWidth;                     // target pixels
  int FHeight;                    // target pixels
  std::vector<int32_t> FOffsetA;  // per target column: byte offset of the left source pixel in a source row, -1 black
  std::vector<int32_t> FOffsetB;  // per target column: byte offset of the right source pixel in a source row
  std::vector<double> FFx;        // per target column: weight of the right source pixel
  std::vector<int32_t> FUpper;    // per target row: upper source row (source pixels), -1 black
  std::vector<int32_t> FLower;    // per target row: lower source row (source pixels)
  std::vector<double> FFy;        // per target row: weight of the lower source row
};
