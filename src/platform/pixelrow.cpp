#include "platform/pixelrow.h"

#include "platform/processor.h"

namespace platform {

void SwapRedBlue(const uint8_t* from, uint8_t* to, int count) {
  for (int x = 0; x < count; ++x, from += 3, to += 3) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
  }
}

void BgrToXrgbPlain(const uint8_t* bgr, uint32_t* xrgb, int count) {
  for (int x = 0; x < count; ++x, bgr += 3)
    xrgb[x] = 0xFF000000u | static_cast<uint32_t>(bgr[0]) | static_cast<uint32_t>(bgr[1]) << 8 |
              static_cast<uint32_t>(bgr[2]) << 16;
}

#ifdef GLISKO_X86
namespace {

// Four pixels a step: 16 bytes are loaded and 12 used, so a step needs two
// more pixels of the row after its own four to stay inside it.
__attribute__((target("ssse3"))) void BgrToXrgbSsse3(const uint8_t* bgr, uint32_t* xrgb, int count) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  for (; x + 6 <= count; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(xrgb + x), _mm_or_si128(_mm_shuffle_epi8(v, spread), opaque));
  }
  BgrToXrgbPlain(bgr + 3 * x, xrgb + x, count - x);
}

// Eight pixels a step, four in each half of the register: the second half
// loads 16 bytes from 12 bytes in, so a step needs two more pixels after its
// own eight.
__attribute__((target("avx2"))) void BgrToXrgbAvx2(const uint8_t* bgr, uint32_t* xrgb, int count) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  for (; x + 10 <= count; x += 8) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x + 12));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(xrgb + x), _mm256_or_si256(_mm256_shuffle_epi8(v, spread), opaque));
  }
  BgrToXrgbSsse3(bgr + 3 * x, xrgb + x, count - x);
}

}  // namespace
#endif

void BgrToXrgb(const uint8_t* bgr, uint32_t* xrgb, int count) {
#ifdef GLISKO_X86
  const TProcessorFeatures& cpu = ProcessorFeatures();
  if (cpu.Avx2) {
    BgrToXrgbAvx2(bgr, xrgb, count);
    return;
  }
  if (cpu.Ssse3) {
    BgrToXrgbSsse3(bgr, xrgb, count);
    return;
  }
#endif
  BgrToXrgbPlain(bgr, xrgb, count);
}

}  // namespace platform
