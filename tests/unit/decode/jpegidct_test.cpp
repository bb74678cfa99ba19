#include "calc/decode/jpegidct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include <jpegint.h>

#include "jpeg_fixture.h"

// libjpeg's plain C floating-point transform: exported by the library,
// declared only in its private headers. It rounds and clamps otherwise than
// its vector kernels do.
extern "C" void jpeg_idct_float(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);

namespace {

// A decompressor of a small colour file, started with the floating-point
// transform, and libjpeg's own method for each component kept before the
// wide one may replace it.
struct TStarted {
  explicit TStarted(J_DCT_METHOD method = JDCT_FLOAT) {
    Data = jpegfixture::EncodeJpeg(jpegfixture::Spec(32, 32, 2, 2));
    Info.err = jpeg_std_error(&Error);
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, Data.data(), static_cast<unsigned long>(Data.size()));
    jpeg_read_header(&Info, TRUE);
    Info.dct_method = method;
    Info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&Info);
    for (int ci = 0; ci < Info.num_components; ++ci) Libjpegs[ci] = Info.idct->inverse_DCT[ci];
  }
  ~TStarted() { jpeg_destroy_decompress(&Info); }
  TStarted(const TStarted&) = delete;
  TStarted& operator=(const TStarted&) = delete;

  std::vector<uint8_t> Data;
  jpeg_decompress_struct Info{};
  jpeg_error_mgr Error{};
  inverse_DCT_method_ptr Libjpegs[MAX_COMPONENTS] = {};
};

// The 8 x 8 samples a method writes for a block, at a column inside wider rows
// so that a write outside the block's eight columns shows.
std::vector<uint8_t> Transform(inverse_DCT_method_ptr method, j_decompress_ptr info, jpeg_component_info* component,
                               const JCOEF* block) {
  constexpr int kColumn = 8, kWidth = 24;
  std::vector<uint8_t> samples(8 * kWidth, 0x5A);
  JSAMPROW rows[8];
  for (int i = 0; i < 8; ++i) rows[i] = samples.data() + i * kWidth;
  alignas(32) JCOEF copy[DCTSIZE2];
  std::memcpy(copy, block, sizeof copy);
  method(info, component, copy, rows, kColumn);
  return samples;
}

enum class TBlock { Flat, LowFrequencies, Dense, OneCoefficient, Ties };

struct TCase {
  const char* Name;
  TBlock Kind;
  int Limit;        // coefficients within +-Limit
  bool WholeTable;  // a dequantisation table of arbitrary positive floats, else the file's own
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

class WideIdctAgrees : public testing::TestWithParam<TCase> {};

// Thousands of blocks of each kind through libjpeg's vector kernel and the
// wide one: every sample the same byte, and nothing written beside the block.
TEST_P(WideIdctAgrees, WithLibjpegsKernelOnEveryBlock) {
  if (!TJpegIdct::Available()) GTEST_SKIP() << "the processor lacks AVX2";
  const TCase& c = GetParam();
  TStarted started;
  ASSERT_EQ(TJpegIdct::UseWide(&started.Info), started.Info.num_components);
  jpeg_component_info* component = &started.Info.comp_info[0];
  const inverse_DCT_method_ptr wide = started.Info.idct->inverse_DCT[0];
  ASSERT_NE(wide, started.Libjpegs[0]);
  std::mt19937 random(20261218);
  alignas(32) float table[DCTSIZE2];
  if (c.WholeTable) {
    std::uniform_real_distribution<float> factor(0.01f, 2000.0f);
    for (float& f : table) f = factor(random);
    component->dct_table = table;
  }
  std::uniform_int_distribution<int> value(-c.Limit, c.Limit);
  alignas(32) JCOEF block[DCTSIZE2];
  for (int n = 0; n < 4000; ++n) {
    std::memset(block, 0, sizeof block);
    switch (c.Kind) {
      case TBlock::Flat:
        block[0] = static_cast<JCOEF>(value(random));
        break;
      case TBlock::LowFrequencies:
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) block[i * 8 + j] = static_cast<JCOEF>(value(random) >> (i + j));
        }
        break;
      case TBlock::Dense:
        for (JCOEF& k : block) k = static_cast<JCOEF>(value(random));
        break;
      case TBlock::OneCoefficient:
        block[random() % DCTSIZE2] = static_cast<JCOEF>(value(random));
        break;
      case TBlock::Ties:
        // With a table of ones a flat block's sum is the coefficient, and
        // one that is 4 more than a multiple of 8 lies halfway between two
        // samples: the tie goes to the even one.
        for (float& f : table) f = 1.0f;
        component->dct_table = table;
        block[0] = static_cast<JCOEF>(8 * (value(random) / 8) + 4);
        if (n % 2) block[9] = 8;  // and the same sums through the whole transform
        break;
    }
    ASSERT_EQ(Transform(wide, &started.Info, component, block),
              Transform(started.Libjpegs[0], &started.Info, component, block))
        << "block " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, WideIdctAgrees,
    testing::Values(TCase{"FlatFileTable", TBlock::Flat, 2047, false}, TCase{"FlatAnyTable", TBlock::Flat, 32767, true},
                    TCase{"LowFrequencies", TBlock::LowFrequencies, 1023, false},
                    TCase{"DenseSmall", TBlock::Dense, 8, false}, TCase{"DenseAnyTable", TBlock::Dense, 255, true},
                    TCase{"DenseOutOfRange", TBlock::Dense, 32767, true},
                    TCase{"OneCoefficient", TBlock::OneCoefficient, 32767, true},
                    TCase{"Ties", TBlock::Ties, 2000, false}),
    [](const testing::TestParamInfo<TCase>& info) { return info.param.Name; });

// Where libjpeg runs its C transform (a build without vector code, or one told
// not to use it), the rounding differs: the probe sees it and leaves it.
TEST(WideIdct, LeavesAMethodThatRoundsOtherwise) {
  if (!TJpegIdct::Available()) GTEST_SKIP() << "the processor lacks AVX2";
  TStarted started;
  for (int ci = 0; ci < started.Info.num_components; ++ci) started.Info.idct->inverse_DCT[ci] = jpeg_idct_float;
  EXPECT_EQ(TJpegIdct::UseWide(&started.Info), 0);
  for (int ci = 0; ci < started.Info.num_components; ++ci) {
    EXPECT_EQ(started.Info.idct->inverse_DCT[ci], jpeg_idct_float);
  }
}

// Only the floating-point transform is the wide one's to replace.
TEST(WideIdct, LeavesTheIntegerTransforms) {
  TStarted started(JDCT_ISLOW);
  EXPECT_EQ(TJpegIdct::UseWide(&started.Info), 0);
  EXPECT_EQ(started.Info.idct->inverse_DCT[0], started.Libjpegs[0]);
}

}  // namespace
