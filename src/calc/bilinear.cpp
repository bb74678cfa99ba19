#include "calc/bilinear.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

std::atomic<TBilinear::TKernel> GKernel{TBilinear::TKernel::Auto};

// Below this many target pixels a second thread costs more than it saves.
constexpr long long MinPixelsForTwoThreads = 64 * 1024;

// cvtsd2si rounds in the current mode, which is to nearest with ties to even
// (the default, and what SetFloatingPointMode sets): the same rounding as
// cvtpd2dq in the vector path, so both give the same byte.
inline uint8_t RoundToByte(double v) { return static_cast<uint8_t>(_mm_cvtsd_si32(_mm_set_sd(v))); }

// The blend of one channel. The products and sums stay in the order
// ((1 - fx)*a + fx*b)*(1 - fy) + fy*((1 - fx)*d + fx*e) and in doubles, with no
// fused multiply-add, so every path rounds each step alike.
inline uint8_t BlendChannel(double a, double b, double d, double e, double fx, double gx, double fy, double gy) {
  return RoundToByte((gx * a + fx * b) * gy + fy * (gx * d + fx * e));
}

inline void BlendPixel(const uint8_t* up, const uint8_t* lo, int32_t oa, int32_t ob, double fx, double fy,
                       uint8_t* out) {
  const double gx = 1.0 - fx;
  const double gy = 1.0 - fy;
  for (int ch = 0; ch < 3; ++ch) {
    out[ch] = BlendChannel(up[oa + ch], up[ob + ch], lo[oa + ch], lo[ob + ch], fx, gx, fy, gy);
  }
}

__attribute__((target("avx2"))) inline __m256d LoadFourBytes(const uint8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
}

// One pixel per step, its three channels (and one lane of the next pixel,
// computed and dropped) in the four lanes of a vector. Each lane does exactly
// the scalar operations in the scalar order, so the bytes agree.
__attribute__((target("avx2"))) void RowVector(const uint8_t* up, const uint8_t* lo, double fy, int width,
                                                int32_t rowBytes, const int32_t* offA, const int32_t* offB,
                                                const double* fxs, uint8_t* out) {
  const __m256d vfy = _mm256_set1_pd(fy);
  const __m256d vgy = _mm256_set1_pd(1.0 - fy);
  for (int c = 0; c < width; ++c) {
    const int32_t oa = offA[c];
    uint8_t* o = out + 3 * c;
    if (oa < 0) {
      o[0] = o[1] = o[2] = 0;
      continue;
    }
    const int32_t ob = offB[c];
    if (std::max(oa, ob) + 4 > rowBytes || c + 1 == width) {
      // A four-byte load would pass the end of the source row, or a four-byte
      // store the end of the target row.
      BlendPixel(up, lo, oa, ob, fxs[c], fy, o);
      continue;
    }
    const __m256d fx = _mm256_set1_pd(fxs[c]);
    const __m256d gx = _mm256_set1_pd(1.0 - fxs[c]);
    const __m256d a = LoadFourBytes(up + oa);
    const __m256d b = LoadFourBytes(up + ob);
    const __m256d d = LoadFourBytes(lo + oa);
    const __m256d e = LoadFourBytes(lo + ob);
    const __m256d top = _mm256_add_pd(_mm256_mul_pd(gx, a), _mm256_mul_pd(fx, b));
    const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(gx, d), _mm256_mul_pd(fx, e));
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(top, vgy), _mm256_mul_pd(vfy, bottom));
    __m128i i = _mm256_cvtpd_epi32(v);
    i = _mm_packus_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    const int32_t word = _mm_cvtsi128_si32(i);
    std::memcpy(o, &word, 4);  // the fourth byte belongs to pixel c + 1, written next
  }
}

void RowScalar(const uint8_t* up, const uint8_t* lo, double fy, int width, const int32_t* offA,
               const int32_t* offB, const double* fxs, uint8_t* out) {
  for (int c = 0; c < width; ++c) {
    uint8_t* o = out + 3 * c;
    if (offA[c] < 0) {
      o[0] = o[1] = o[2] = 0;
    } else {
      BlendPixel(up, lo, offA[c], offB[c], fxs[c], fy, o);
    }
  }
}

}  // namespace

void TBilinear::SetKernel(TKernel kernel) { GKernel = kernel; }
TBilinear::TKernel TBilinear::Kernel() { return GKernel; }

bool TBilinear::VectorAvailable() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

TBilinear::TBilinear(int width, int height)
    : FWidth(std::max(width, 0)),
      FHeight(std::max(height, 0)),
      FOffsetA(FWidth, -1),
      FOffsetB(FWidth, -1),
      FFx(FWidth, 0.0),
      FUpper(FHeight, -1),
      FLower(FHeight, -1),
      FFy(FHeight, 0.0) {}

void TBilinear::SetColumn(int c, int32_t offsetA, int32_t offsetB, double fx) {
  FOffsetA[c] = offsetA;
  FOffsetB[c] = offsetB;
  FFx[c] = fx;
}

void TBilinear::SetRow(int r, int32_t upper, int32_t lower, double fy) {
  FUpper[r] = upper;
  FLower[r] = lower;
  FFy[r] = fy;
}

void TBilinear::RenderRows(const platform::TBitmap& source, platform::TBitmap& target, int r0, int r1,
                           bool vector) const {
  const int32_t rowBytes = source.Width() * 3;
  for (int r = r0; r < r1; ++r) {
    uint8_t* out = target.ScanLine(r);
    if (FUpper[r] < 0) {
      std::memset(out, 0, static_cast<size_t>(FWidth) * 3);
      continue;
    }
    // The two source rows are fetched once for the whole target row.
    const uint8_t* up = source.ScanLine(FUpper[r]);
    const uint8_t* lo = source.ScanLine(FLower[r]);
    if (vector) {
      RowVector(up, lo, FFy[r], FWidth, rowBytes, FOffsetA.data(), FOffsetB.data(), FFx.data(), out);
    } else {
      RowScalar(up, lo, FFy[r], FWidth, FOffsetA.data(), FOffsetB.data(), FFx.data(), out);
    }
  }
}

void TBilinear::Render(const platform::TBitmap& source, platform::TBitmap& target) const {
  if (FWidth == 0 || FHeight == 0) return;
  const TKernel kernel = GKernel;
  const bool vector = (kernel == TKernel::Auto || kernel == TKernel::VectorOneThread) && VectorAvailable();
  const bool twoThreads = (kernel == TKernel::Auto || kernel == TKernel::ScalarTwoThreads) &&
                          static_cast<long long>(FWidth) * FHeight >= MinPixelsForTwoThreads &&
                          std::thread::hardware_concurrency() != 1;
  if (twoThreads) {
    // Rows are independent, so halves rendered side by side give the same bytes.
    const int middle = FHeight / 2;
    try {
      std::thread lower([&] { RenderRows(source, target, middle, FHeight, vector); });
      RenderRows(source, target, 0, middle, vector);
      lower.join();
      return;
    } catch (const std::system_error&) {
      // No thread to be had: render everything here.
    }
  }
  RenderRows(source, target, 0, FHeight, vector);
}
