#include "calc/pyramid/halving.h"

#include <array>

#include "platform/processor.h"

using platform::TBitmap;

namespace {

#ifdef GLISKO_X86
// The byte shuffles of a group of four destination pixels (12 bytes) made
// from eight source pixels (24 bytes) of each of two rows, read as two
// overlapping 16-byte loads X = bytes 0..15 and Y = bytes 8..23: the left
// (A) and right (B) pixel of each pair, as 16-bit lanes, low (destination
// bytes 0..7) and high (8..11) half.
alignas(16) constexpr int8_t ALoX[16] = {0, -1, 1, -1, 2, -1, 6, -1, 7, -1, 8, -1, 12, -1, 13, -1};
alignas(16) constexpr int8_t AHiX[16] = {14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
alignas(16) constexpr int8_t AHiY[16] = {-1, -1, 10, -1, 11, -1, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1};
alignas(16) constexpr int8_t BLoX[16] = {3, -1, 4, -1, 5, -1, 9, -1, 10, -1, 11, -1, 15, -1, -1, -1};
alignas(16) constexpr int8_t BLoY[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, -1};
alignas(16) constexpr int8_t BHiY[16] = {9, -1, 13, -1, 14, -1, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1};

inline __m128i Mask(const int8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

// One group: each channel the sum of a 2 x 2 block shifted right by 2, the
// same integers as the plain loop. Reads 24 bytes of each row from s0 and s1
// and writes 16 bytes at d, the last 4 of which belong to the next group.
__attribute__((target("ssse3"))) inline void HalveGroupSsse3(const uint8_t* s0, const uint8_t* s1, uint8_t* d) {
  const __m128i aLoX = Mask(ALoX), aHiX = Mask(AHiX), aHiY = Mask(AHiY);
  const __m128i bLoX = Mask(BLoX), bLoY = Mask(BLoY), bHiY = Mask(BHiY);
  __m128i lo = _mm_setzero_si128();
  __m128i hi = _mm_setzero_si128();
  for (const uint8_t* s : {s0, s1}) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
    lo = _mm_add_epi16(lo, _mm_shuffle_epi8(x, aLoX));
    lo = _mm_add_epi16(lo, _mm_or_si128(_mm_shuffle_epi8(x, bLoX), _mm_shuffle_epi8(y, bLoY)));
    hi = _mm_add_epi16(hi, _mm_or_si128(_mm_shuffle_epi8(x, aHiX), _mm_shuffle_epi8(y, aHiY)));
    hi = _mm_add_epi16(hi, _mm_shuffle_epi8(y, bHiY));
  }
  const __m128i out = _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
}

__attribute__((target("avx2"))) inline __m256i Mask2(const int8_t* m) { return _mm256_broadcastsi128_si256(Mask(m)); }

// 16 bytes from low into the low lane, 16 from high into the high one.
__attribute__((target("avx2"))) inline __m256i Load2(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Two groups at once, one in each 128-bit lane (AVX2 shuffles bytes within a
// lane), with the same shuffles: halving is a fair share of building a
// pyramid, beside the decoding. Reads 48 bytes of each row and writes 28
// bytes at d, the last 4 of which belong to the next group.
__attribute__((target("avx2"))) inline void HalveTwoGroupsAvx2(const uint8_t* s0, const uint8_t* s1, uint8_t* d) {
  const __m256i aLoX = Mask2(ALoX), aHiX = Mask2(AHiX), aHiY = Mask2(AHiY);
  const __m256i bLoX = Mask2(BLoX), bLoY = Mask2(BLoY), bHiY = Mask2(BHiY);
  __m256i lo = _mm256_setzero_si256();
  __m256i hi = _mm256_setzero_si256();
  for (const uint8_t* s : {s0, s1}) {
    const __m256i x = Load2(s, s + 24);
    const __m256i y = Load2(s + 8, s + 32);
    lo = _mm256_add_epi16(lo, _mm256_shuffle_epi8(x, aLoX));
    lo = _mm256_add_epi16(lo, _mm256_or_si256(_mm256_shuffle_epi8(x, bLoX), _mm256_shuffle_epi8(y, bLoY)));
    hi = _mm256_add_epi16(hi, _mm256_or_si256(_mm256_shuffle_epi8(x, aHiX), _mm256_shuffle_epi8(y, aHiY)));
    hi = _mm256_add_epi16(hi, _mm256_shuffle_epi8(y, bHiY));
  }
  const __m256i out = _mm256_packus_epi16(_mm256_srli_epi16(lo, 2), _mm256_srli_epi16(hi, 2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(out));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), _mm256_extracti128_si256(out, 1));
}

// Sixteen destination pixels (48 bytes) from 32 source pixels (96 bytes) of
// two rows, with AVX-512 byte permutes across two registers: the same sums
// and shifts as above, twelve times fewer instructions a byte. Reads 96
// bytes of each row and writes 48 bytes at d.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12 takes the deliberately undefined vectors inside its own AVX-512
// headers for uninitialised variables.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline void HalveGroupWide(const uint8_t* s0,
                                                                                  const uint8_t* s1, uint8_t* d) {
  // Channel value v of the group is the mean of source bytes 6(v/3) + v%3
  // (left pixel) and that + 3 (right pixel), in two rows; the permutes put
  // values 0..31 and 32..47 into 16-bit lanes, whose high bytes stay zero.
  alignas(64) static const std::array<std::array<uint8_t, 64>, 4> Index = [] {
    std::array<std::array<uint8_t, 64>, 4> index{};
    for (int v = 0; v < 48; ++v) {
      const int half = v / 32;
      const int lane = v % 32;
      const int left = 6 * (v / 3) + v % 3;
      index[2 * half][2 * lane] = static_cast<uint8_t>(left);
      index[2 * half + 1][2 * lane] = static_cast<uint8_t>(left + 3);
    }
    return index;
  }();
  const __mmask64 lowBytes = 0x5555555555555555ULL;
  const __m512i leftLo = _mm512_load_si512(Index[0].data());
  const __m512i rightLo = _mm512_load_si512(Index[1].data());
  const __m512i leftHi = _mm512_load_si512(Index[2].data());
  const __m512i rightHi = _mm512_load_si512(Index[3].data());
  __m512i lo = _mm512_setzero_si512();
  __m512i hi = _mm512_setzero_si512();
  for (const uint8_t* s : {s0, s1}) {
    const __m512i x = _mm512_loadu_si512(s);
    const __m512i y = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64)));
    lo = _mm512_add_epi16(lo, _mm512_maskz_permutex2var_epi8(lowBytes, x, leftLo, y));
    lo = _mm512_add_epi16(lo, _mm512_maskz_permutex2var_epi8(lowBytes, x, rightLo, y));
    hi = _mm512_add_epi16(hi, _mm512_maskz_permutex2var_epi8(lowBytes, x, leftHi, y));
    hi = _mm512_add_epi16(hi, _mm512_maskz_permutex2var_epi8(lowBytes, x, rightHi, y));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm512_cvtepi16_epi8(_mm512_srli_epi16(lo, 2)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32),
                   _mm256_castsi256_si128(_mm512_cvtepi16_epi8(_mm512_srli_epi16(hi, 2))));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // GLISKO_X86

}  // namespace

void HalveRow(const TBitmap& source, TBitmap& destination, int r) {
  const uint8_t* s0 = source.ScanLine(2 * r);
  const uint8_t* s1 = source.ScanLine(2 * r + 1);
  uint8_t* d = destination.ScanLine(r);
  const int bytes = destination.Width() * 3;
  int i = 0, j = 0;
#ifdef GLISKO_X86
  const platform::TProcessorFeatures& cpu = platform::ProcessorFeatures();
  if (cpu.Avx512Permutes) {
    for (; i + 48 <= bytes; i += 48, j += 96) HalveGroupWide(s0 + j, s1 + j, d + i);
  }
  // Groups whose stores stay within the destination row's pixels (so their
  // loads within both rows' source pixels too).
  if (cpu.Avx2) {
    for (; i + 28 <= bytes; i += 24, j += 48) HalveTwoGroupsAvx2(s0 + j, s1 + j, d + i);
  }
  if (cpu.Ssse3) {
    for (; i + 16 <= bytes; i += 12, j += 24) HalveGroupSsse3(s0 + j, s1 + j, d + i);
  }
#endif
  for (; i < bytes; i += 3, j += 6) {
    for (int ch = 0; ch < 3; ++ch) {
      const unsigned sum = unsigned{s0[j + ch]} + s0[j + 3 + ch] + s1[j + ch] + s1[j + 3 + ch];
      d[i + ch] = static_cast<uint8_t>(sum / 4);
    }
  }
}

void HalveInto(const TBitmap& source, TBitmap& destination) {
  destination.SetSizeUninitialized(source.Width() / 2, source.Height() / 2);
  for (int r = 0; r < destination.Height(); ++r) HalveRow(source, destination, r);
}
