#include "calc/decode/jpegidct.h"

#include <cstdint>
#include <cstring>
#include <random>

#include <jpegint.h>

#include "platform/processor.h"

namespace {

#ifdef GLISKO_X86

// The kernel's constants, each the float nearest the decimal it names.
constexpr float kSqrt2 = 1.414213562373095048801689f;
constexpr float k1847 = 1.847759065022573512256366f;
constexpr float k1082 = 1.082392200292393968799446f;
constexpr float kMinus2613 = -2.613125929752753055713286f;
// Added to a sum, it leaves the sum divided by 8 and rounded to nearest even
// in the low bits of its representation: the float's unit there is 8.
constexpr float kRoundMagic = 100663296.0f;  // 1.5 * 2^26

// One pass over eight lines at once: in[k] holds the k-th input of each of
// eight independent one-dimensional transforms, out[k] their k-th outputs.
// The order of every sum is the kernel's; a + b and b + a are the same
// float, a - b and b - a are not, and the subtractions keep its operands.
__attribute__((target("avx2"))) inline void Pass(const __m256 in[8], __m256 out[8]) {
  const __m256 sqrt2 = _mm256_set1_ps(kSqrt2);
  // Even part.
  const __m256 tmp10 = _mm256_add_ps(in[0], in[4]);
  const __m256 tmp11 = _mm256_sub_ps(in[0], in[4]);
  const __m256 tmp13 = _mm256_add_ps(in[2], in[6]);
  const __m256 tmp12 = _mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(in[2], in[6]), sqrt2), tmp13);
  const __m256 tmp0 = _mm256_add_ps(tmp10, tmp13);
  const __m256 tmp3 = _mm256_sub_ps(tmp10, tmp13);
  const __m256 tmp1 = _mm256_add_ps(tmp11, tmp12);
  const __m256 tmp2 = _mm256_sub_ps(tmp11, tmp12);
  // Odd part.
  const __m256 z13 = _mm256_add_ps(in[5], in[3]);
  const __m256 z10 = _mm256_sub_ps(in[5], in[3]);
  const __m256 z11 = _mm256_add_ps(in[1], in[7]);
  const __m256 z12 = _mm256_sub_ps(in[1], in[7]);
  const __m256 tmp7 = _mm256_add_ps(z11, z13);
  const __m256 odd11 = _mm256_mul_ps(_mm256_sub_ps(z11, z13), sqrt2);
  const __m256 z5 = _mm256_mul_ps(_mm256_add_ps(z10, z12), _mm256_set1_ps(k1847));
  const __m256 odd12 = _mm256_add_ps(_mm256_mul_ps(z10, _mm256_set1_ps(kMinus2613)), z5);
  const __m256 odd10 = _mm256_sub_ps(_mm256_mul_ps(z12, _mm256_set1_ps(k1082)), z5);
  const __m256 tmp6 = _mm256_sub_ps(odd12, tmp7);
  const __m256 tmp5 = _mm256_sub_ps(odd11, tmp6);
  const __m256 tmp4 = _mm256_add_ps(odd10, tmp5);
  out[0] = _mm256_add_ps(tmp0, tmp7);
  out[7] = _mm256_sub_ps(tmp0, tmp7);
  out[1] = _mm256_add_ps(tmp1, tmp6);
  out[6] = _mm256_sub_ps(tmp1, tmp6);
  out[2] = _mm256_add_ps(tmp2, tmp5);
  out[5] = _mm256_sub_ps(tmp2, tmp5);
  out[4] = _mm256_add_ps(tmp3, tmp4);
  out[3] = _mm256_sub_ps(tmp3, tmp4);
}

// Rows become columns; moves only. Here and below the loops are unrolled so
// that the vectors stay in registers: left as arrays on the stack, a block
// took twice as long.
__attribute__((target("avx2"))) inline void Transpose(const __m256 m[8], __m256 t[8]) {
  __m256 a[8], b[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2) {
    a[i] = _mm256_unpacklo_ps(m[i], m[i + 1]);
    a[i + 1] = _mm256_unpackhi_ps(m[i], m[i + 1]);
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 8; i += 4) {
    b[i] = _mm256_shuffle_ps(a[i], a[i + 2], 0x44);
    b[i + 1] = _mm256_shuffle_ps(a[i], a[i + 2], 0xEE);
    b[i + 2] = _mm256_shuffle_ps(a[i + 1], a[i + 3], 0x44);
    b[i + 3] = _mm256_shuffle_ps(a[i + 1], a[i + 3], 0xEE);
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    t[i] = _mm256_permute2f128_ps(b[i], b[i + 4], 0x20);
    t[i + 4] = _mm256_permute2f128_ps(b[i], b[i + 4], 0x31);
  }
}

// A sum as the kernel turns it into a sample: see the header.
inline JSAMPLE Sample(float sum) {
  const float rounded = sum + kRoundMagic;
  uint32_t bits;
  std::memcpy(&bits, &rounded, sizeof bits);
  const int low = static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFF));
  const int saturated = low < -128 ? -128 : (low > 127 ? 127 : low);
  return static_cast<JSAMPLE>(saturated + CENTERJSAMPLE);
}

__attribute__((target("avx2"))) void WideBlock(const float* table, const JCOEF* coefficients, JSAMPARRAY rows,
                                                JDIMENSION column) {
  __m128i words[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) words[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * i));
  __m128i ac = _mm_or_si128(_mm_or_si128(words[1], words[2]), _mm_or_si128(words[3], words[4]));
  ac = _mm_or_si128(ac, _mm_or_si128(_mm_or_si128(words[5], words[6]), words[7]));
  ac = _mm_or_si128(ac, _mm_srli_si128(words[0], 2));  // row 0 without its first coefficient
  if (_mm_testz_si128(ac, ac)) {
    // Every term but the first dequantised coefficient is +0 in both
    // passes, and adding +0 changes no sum, so each pixel is that one value.
    const uint64_t flat = Sample(static_cast<float>(coefficients[0]) * table[0]) * uint64_t{0x0101010101010101};
    #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) std::memcpy(rows[i] + column, &flat, sizeof flat);
    return;
  }
  __m256 in[8], pass[8], columns[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    // Row i of the block: input i of the eight column transforms.
    in[i] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(words[i])), _mm256_loadu_ps(table + 8 * i));
  }
  Pass(in, pass);  // pass[k], lane c: row k of column c's transform
  Transpose(pass, columns);  // columns[j], lane r: that value at row r, column j
  Pass(columns, pass);       // pass[k], lane r: the sum for row r, column k
  const __m256 magic = _mm256_set1_ps(kRoundMagic);
  const __m256i lowWord = _mm256_set1_epi32(0xFFFF);
  __m256i pairs[4];  // pairs[p], lane r: the words of row r, columns 2p and 2p + 1
  #pragma GCC unroll 8
  for (int p = 0; p < 4; ++p) {
    const __m256i even = _mm256_castps_si256(_mm256_add_ps(pass[2 * p], magic));
    const __m256i odd = _mm256_castps_si256(_mm256_add_ps(pass[2 * p + 1], magic));
    pairs[p] = _mm256_or_si256(_mm256_and_si256(even, lowWord), _mm256_slli_epi32(odd, 16));
  }
  // In each 128-bit half (rows 0-3, rows 4-7), as the kernel packs them:
  // bytes of columns 0, 1 then 4, 5 of each row; then 2, 3 and 6, 7.
  const __m256i centre = _mm256_set1_epi8(static_cast<char>(CENTERJSAMPLE));
  const __m256i c0145 = _mm256_add_epi8(_mm256_packs_epi16(pairs[0], pairs[2]), centre);
  const __m256i c2367 = _mm256_add_epi8(_mm256_packs_epi16(pairs[1], pairs[3]), centre);
  const __m256i low = _mm256_unpacklo_epi16(c0145, c2367);   // columns 0-3 of each row
  const __m256i high = _mm256_unpackhi_epi16(c0145, c2367);  // columns 4-7
  const __m256i rows01 = _mm256_unpacklo_epi32(low, high);   // rows 0, 1 (and 4, 5 above)
  const __m256i rows23 = _mm256_unpackhi_epi32(low, high);   // rows 2, 3 (and 6, 7 above)
  const __m128i out[4] = {_mm256_castsi256_si128(rows01), _mm256_castsi256_si128(rows23),
                          _mm256_extracti128_si256(rows01, 1), _mm256_extracti128_si256(rows23, 1)};
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[2 * i] + column), out[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[2 * i + 1] + column), _mm_unpackhi_epi64(out[i], out[i]));
  }
}

extern "C" void WideIdctMethod(j_decompress_ptr, jpeg_component_info* component, JCOEFPTR coefficients,
                               JSAMPARRAY rows, JDIMENSION column) {
  WideBlock(static_cast<const float*>(component->dct_table), coefficients, rows, column);
}

// The blocks a method is tried on: flat ones, sparse low frequencies as in
// most of an image, dense ones of every size up to the 16-bit limit (sums
// far out of range, where saturation and the low 16 bits matter) and single
// coefficients anywhere.
bool SameOnProbes(j_decompress_ptr info, jpeg_component_info* component, inverse_DCT_method_ptr theirs) {
  alignas(32) JCOEF block[DCTSIZE2];
  JSAMPLE ours[DCTSIZE2], libjpegs[DCTSIZE2];
  JSAMPROW oursRows[DCTSIZE], libjpegsRows[DCTSIZE];
  for (int i = 0; i < DCTSIZE; ++i) {
    oursRows[i] = ours + i * DCTSIZE;
    libjpegsRows[i] = libjpegs + i * DCTSIZE;
  }
  static constexpr int kLimits[] = {0, 4, 64, 1024, 32767};
  std::minstd_rand numbers;  // its default seed: the same blocks every time
  const auto within = [&numbers](int limit) {
    return static_cast<int>(numbers() % (2u * static_cast<unsigned>(limit) + 1)) - limit;
  };
  for (int probe = 0; probe < 96; ++probe) {
    std::memset(block, 0, sizeof block);
    const int kind = probe % 4;
    const int limit = kLimits[(probe / 4) % 5];
    if (kind == 0) {
      block[0] = static_cast<JCOEF>(within(probe < 48 ? 2047 : 32767));
    } else if (kind == 1) {
      for (int i = 0; i < 12; ++i) block[(i / 4) * DCTSIZE + i % 4] = static_cast<JCOEF>(within(limit));
    } else if (kind == 2) {
      for (JCOEF& c : block) c = static_cast<JCOEF>(within(limit));
    } else {
      block[numbers() % DCTSIZE2] = static_cast<JCOEF>(within(32767));
    }
    theirs(info, component, block, libjpegsRows, 0);
    WideIdctMethod(info, component, block, oursRows, 0);
    if (std::memcmp(ours, libjpegs, sizeof ours) != 0) return false;
  }
  return true;
}

#endif  // GLISKO_X86

}  // namespace

bool TJpegIdct::Available() {
#ifdef GLISKO_X86
  return platform::ProcessorFeatures().Avx2;
#else
  return false;
#endif
}

int TJpegIdct::UseWide(j_decompress_ptr info) {
  int changed = 0;
#ifdef GLISKO_X86
  if (!Available() || info->dct_method != JDCT_FLOAT || info->idct == nullptr) return 0;
  for (int ci = 0; ci < info->num_components; ++ci) {
    jpeg_component_info* component = &info->comp_info[ci];
    inverse_DCT_method_ptr& method = info->idct->inverse_DCT[ci];
    if (!component->component_needed || component->DCT_scaled_size != DCTSIZE || method == nullptr ||
        component->dct_table == nullptr) {
      continue;
    }
    if (method == WideIdctMethod) {
      ++changed;
      continue;
    }
    if (!SameOnProbes(info, component, method)) continue;
    method = WideIdctMethod;
    ++changed;
  }
#else
  (void)info;
#endif
  return changed;
}
