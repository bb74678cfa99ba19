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

// The two-stage form used by the fast paths. The blend splits exactly into
// h = (1 - fx)*a + fx*b along each source row, then h_upper*(1 - fy) +
// fy*h_lower, the same operations in the same order as the one-piece
// expression; so a row's h can be kept and reused by every target row that
// reads that source row, and the second stage runs on contiguous doubles.

// h for every target byte from one source row; black columns give 0, which
// the second stage turns into 0 exactly. h has room for 3 * width + 1 values.
void HorizontalScalar(const uint8_t* src, int width, const int32_t* offA, const int32_t* offB, const double* fxs,
                      double* h) {
  for (int c = 0; c < width; ++c) {
    double* o = h + 3 * c;
    const int32_t oa = offA[c];
    if (oa < 0) {
      o[0] = o[1] = o[2] = 0.0;
      continue;
    }
    const double fx = fxs[c];
    const double gx = 1.0 - fx;
    for (int ch = 0; ch < 3; ++ch) o[ch] = gx * src[oa + ch] + fx * src[offB[c] + ch];
  }
}

__attribute__((target("avx2"))) void HorizontalVector(const uint8_t* src, int width, int32_t rowBytes,
                                                       const int32_t* offA, const int32_t* offB, const double* fxs,
                                                       double* h) {
  for (int c = 0; c < width; ++c) {
    double* o = h + 3 * c;
    const int32_t oa = offA[c];
    if (oa < 0) {
      _mm256_storeu_pd(o, _mm256_setzero_pd());  // the fourth lane is the next pixel's, written next
      continue;
    }
    const int32_t ob = offB[c];
    const double fx = fxs[c];
    if (std::max(oa, ob) + 4 > rowBytes) {
      const double gx = 1.0 - fx;
      for (int ch = 0; ch < 3; ++ch) o[ch] = gx * src[oa + ch] + fx * src[ob + ch];
      continue;
    }
    const __m256d vfx = _mm256_set1_pd(fx);
    const __m256d vgx = _mm256_set1_pd(1.0 - fx);
    const __m256d a = LoadFourBytes(src + oa);
    const __m256d b = LoadFourBytes(src + ob);
    _mm256_storeu_pd(o, _mm256_add_pd(_mm256_mul_pd(vgx, a), _mm256_mul_pd(vfx, b)));
  }
}

void VerticalScalar(const double* upper, const double* lower, double fy, int bytes, uint8_t* out) {
  const double gy = 1.0 - fy;
  for (int i = 0; i < bytes; ++i) out[i] = RoundToByte(upper[i] * gy + fy * lower[i]);
}

__attribute__((target("avx2"))) void VerticalVector(const double* upper, const double* lower, double fy, int bytes,
                                                     uint8_t* out) {
  const double gy = 1.0 - fy;
  const __m256d vfy = _mm256_set1_pd(fy);
  const __m256d vgy = _mm256_set1_pd(gy);
  int i = 0;
  for (; i + 8 <= bytes; i += 8) {
    const __m256d v0 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(upper + i), vgy),
                                     _mm256_mul_pd(vfy, _mm256_loadu_pd(lower + i)));
    const __m256d v1 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(upper + i + 4), vgy),
                                     _mm256_mul_pd(vfy, _mm256_loadu_pd(lower + i + 4)));
    const __m128i words = _mm_packs_epi32(_mm256_cvtpd_epi32(v0), _mm256_cvtpd_epi32(v1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
  }
  for (; i < bytes; ++i) out[i] = RoundToByte(upper[i] * gy + fy * lower[i]);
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
                           TPath path) const {
  const int32_t rowBytes = source.Width() * 3;
  const int bytes = FWidth * 3;
  if (path == TPath::Plain) {
    for (int r = r0; r < r1; ++r) {
      uint8_t* out = target.ScanLine(r);
      if (FUpper[r] < 0) {
        std::memset(out, 0, static_cast<size_t>(bytes));
        continue;
      }
      // The two source rows are fetched once for the whole target row.
      RowScalar(source.ScanLine(FUpper[r]), source.ScanLine(FLower[r]), FFy[r], FWidth, FOffsetA.data(),
                FOffsetB.data(), FFx.data(), out);
    }
    return;
  }
  const bool vector = path == TPath::TwoStageVector;
  // The horizontal blends of the last two source rows used; consecutive
  // target rows mostly share one or both.
  std::vector<double> buffers[2] = {std::vector<double>(static_cast<size_t>(bytes) + 1),
                                    std::vector<double>(static_cast<size_t>(bytes) + 1)};
  int32_t held[2] = {-1, -1};
  const auto blendRow = [&](int32_t y, int slot) {
    if (vector) {
      HorizontalVector(source.ScanLine(y), FWidth, rowBytes, FOffsetA.data(), FOffsetB.data(), FFx.data(),
                       buffers[slot].data());
    } else {
      HorizontalScalar(source.ScanLine(y), FWidth, FOffsetA.data(), FOffsetB.data(), FFx.data(), buffers[slot].data());
    }
    held[slot] = y;
  };
  for (int r = r0; r < r1; ++r) {
    uint8_t* out = target.ScanLine(r);
    const int32_t upper = FUpper[r];
    const int32_t lower = FLower[r];
    if (upper < 0) {
      std::memset(out, 0, static_cast<size_t>(bytes));
      continue;
    }
    int u = held[0] == upper ? 0 : held[1] == upper ? 1 : -1;
    int d = held[0] == lower ? 0 : held[1] == lower ? 1 : -1;
    if (u < 0) {
      u = d == 0 ? 1 : 0;
      blendRow(upper, u);
    }
    if (d < 0) {
      d = 1 - u;
      blendRow(lower, d);
    }
    if (vector) {
      VerticalVector(buffers[u].data(), buffers[d].data(), FFy[r], bytes, out);
    } else {
      VerticalScalar(buffers[u].data(), buffers[d].data(), FFy[r], bytes, out);
    }
  }
}

void TBilinear::Render(const platform::TBitmap& source, platform::TBitmap& target) const {
  if (FWidth == 0 || FHeight == 0) return;
  const TKernel kernel = GKernel;
  TPath path = TPath::Plain;
  if (kernel == TKernel::Auto) {
    path = VectorAvailable() ? TPath::TwoStageVector : TPath::TwoStageScalar;
  } else if (kernel == TKernel::VectorOneThread) {
    path = VectorAvailable() ? TPath::TwoStageVector : TPath::TwoStageScalar;
  } else if (kernel == TKernel::TwoStageScalar) {
    path = TPath::TwoStageScalar;
  }
  const bool twoThreads = (kernel == TKernel::Auto || kernel == TKernel::ScalarTwoThreads) &&
                          static_cast<long long>(FWidth) * FHeight >= MinPixelsForTwoThreads &&
                          std::thread::hardware_concurrency() != 1;
  if (twoThreads) {
    // Rows are independent, so halves rendered side by side give the same bytes.
    const int middle = FHeight / 2;
    try {
      std::thread lower([&] { RenderRows(source, target, middle, FHeight, path); });
      RenderRows(source, target, 0, middle, path);
      lower.join();
      return;
    } catch (const std::system_error&) {
      // No thread to be had: render everything here.
    }
  }
  RenderRows(source, target, 0, FHeight, path);
}
