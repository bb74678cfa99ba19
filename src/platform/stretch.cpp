#include "platform/stretch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/helperthread.h"
#include "platform/processor.h"

// Geometry shared by both modes. Along one axis, destination pixel i of a
// destination run of dn pixels shows the source interval
//   [s0 + i*sn/dn, s0 + (i+1)*sn/dn)
// (its footprint). Multiplying by dn keeps every bound an integer, so the
// tables below are exact and the result never depends on floating point.
// A destination pixel is written when its footprint overlaps the source
// bitmap; one whose footprint lies wholly outside is left alone. That is
// exactly the complement of the black bands the fast view paints with
// (-L*W) div SW and friends, so bands and stretch tile the box with no gap.
//
// Halftone: the destination pixel is the average of the source over the
// part of its footprint inside the bitmap, every source pixel weighted by the
// length of its overlap (a box filter). On enlargement the footprint is
// shorter than a pixel, so this picks the one source pixel it falls in, or
// blends the two it straddles in proportion; no special case is needed.
// Weights are quantised to fixed point with the cumulative sums rounded, so
// they always add up to exactly one: 1:1 copies, and 2:1 averages exactly.
//
// Black-on-white: source pixel j belongs to the destination pixel whose
// footprint holds j's left edge; a destination pixel ANDs the pixels that
// belong to it. When enlarging no pixel may belong to it, and it repeats the
// pixel its footprint starts in.

namespace platform {
namespace {

using i64 = int64_t;
using i128 = __int128;

// Vertical weights add up to 1 << kRowBits, horizontal ones to 1 << kColBits.
// 255 << (kRowBits + kColBits) plus the rounding half still fits an unsigned
// 32-bit sum, so neither pass can overflow whatever the number of taps.
constexpr int kRowBits = 14;
constexpr int kColBits = 10;
constexpr int kShift = kRowBits + kColBits;
constexpr uint32_t kHalf = 1u << (kShift - 1);
static_assert(kRowBits <= 14, "the vector kernel multiplies row weights as signed 16-bit numbers");

// Below this many destination pixels the second thread costs more than it saves.
constexpr i64 kParallelPixels = 32768;

i128 FloorDiv(i128 a, i128 b) {  // b > 0
  i128 q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

i128 CeilDiv(i128 a, i128 b) { return -FloorDiv(-a, b); }

// How one axis of the destination maps onto the source. The vectors only grow,
// so a stretch of the same size as the last one allocates nothing.
struct TAxis {
  int Lo = 0;                      // first destination pixel written, destination pixels
  int Hi = 0;                      // one past the last written, destination pixels
  int Taps = 0;                    // widest footprint in source pixels; narrower ones padded with zero weights
  std::vector<int32_t> First;      // per written pixel: first source pixel used, source-bitmap pixels
  std::vector<int32_t> Count;      // per written pixel: number of source pixels used
  std::vector<uint32_t> Weight;    // per written pixel: Taps fixed-point weights (halftone only)
  std::vector<uint32_t> Wide;      // per pair of written pixels and tap: the two weights, four lanes each (vector kernel)

  int Size() const { return Hi - Lo; }
};

// Fills `axis` for a destination run (d0, dn) on a surface of D pixels and a
// source run (s0, sn) of a bitmap of B pixels. Assumes dn, sn > 0.
void BuildAxis(TAxis& axis, int d0, int dn, int D, int s0, int sn, int B, bool halftone, int bits) {
  axis.Lo = axis.Hi = axis.Taps = 0;
  if (B <= 0 || D <= 0) return;
  const i64 visLo = std::max<i64>(0, -static_cast<i64>(d0));
  const i64 visHi = std::min<i64>(dn, static_cast<i64>(D) - d0);
  const i128 origin = static_cast<i128>(s0) * dn;   // footprint bounds are in 1/dn source pixels
  const i128 end = static_cast<i128>(B) * dn;
  // Written: origin + (i+1)*sn > 0 and origin + i*sn < end.
  const i128 first = std::max<i128>(visLo, FloorDiv(-origin, sn));
  const i128 last = std::min<i128>(visHi, CeilDiv(end - origin, sn));
  if (last <= first) return;
  const int n = static_cast<int>(last - first);
  axis.Lo = static_cast<int>(d0 + first);
  axis.Hi = static_cast<int>(d0 + last);
  if (static_cast<int>(axis.First.size()) < n) {
    axis.First.resize(n);
    axis.Count.resize(n);
  }
  int taps = 1;
  for (int k = 0; k < n; ++k) {
    const i128 a = origin + (first + k) * sn;
    const i128 b = a + sn;
    i128 j0, j1;
    if (halftone) {
      j0 = FloorDiv(std::max<i128>(a, 0), dn);
      j1 = CeilDiv(std::min(b, end), dn);
    } else {
      j0 = FloorDiv(a, dn);
      j1 = std::max(j0 + 1, FloorDiv(b, dn));
      j0 = std::max<i128>(j0, 0);
      j1 = std::min<i128>(j1, B);
      if (j1 <= j0) {  // an enlarged pixel straddling the left edge repeats pixel 0
        j0 = 0;
        j1 = 1;
      }
    }
    axis.First[k] = static_cast<int32_t>(j0);
    axis.Count[k] = static_cast<int32_t>(j1 - j0);
    taps = std::max(taps, axis.Count[k]);
  }
  axis.Taps = taps;
  if (!halftone) return;
  const size_t weights = static_cast<size_t>(n) * taps;
  if (axis.Weight.size() < weights) axis.Weight.resize(weights);
  const i128 one = static_cast<i128>(1) << bits;
  for (int k = 0; k < n; ++k) {
    const i128 a = std::max<i128>(origin + (first + k) * sn, 0);
    const i128 b = std::min<i128>(origin + (first + k + 1) * sn, end);
    const i128 total = b - a;
    uint32_t* w = &axis.Weight[static_cast<size_t>(k) * taps];
    i128 cum = 0;
    i128 given = 0;
    for (int t = 0; t < taps; ++t) {
      if (t < axis.Count[k]) {
        const i128 j = axis.First[k] + t;
        cum += std::min(b, (j + 1) * dn) - std::max(a, j * dn);
        // Rounding the running sum rather than each weight keeps the total exact.
        const i128 upTo = (cum * one + total / 2) / total;
        w[t] = static_cast<uint32_t>(upTo - given);
        given = upTo;
      } else {
        w[t] = 0;
      }
    }
  }
}

struct TJob {
  TBitmap* Dst;
  const TBitmap* Src;
  const TAxis* X;
  const TAxis* Y;
  TStretchMode Mode;
  TStretchKernel Kernel;
  int ChunkRows;               // destination rows handed out at a time
  int Chunks;
  std::atomic<int> Next{0};    // the next chunk nobody has taken
};

// ---- Halftone, plain C++ ---------------------------------------------------

// out[b] = sum over k of w[k] * rows[k][b]
void VerticalScalar(const uint8_t* const* rows, const uint32_t* w, int count, uint32_t* out, size_t bytes) {
  const uint8_t* r0 = rows[0];
  const uint32_t w0 = w[0];
  for (size_t b = 0; b < bytes; ++b) out[b] = w0 * r0[b];
  for (int k = 1; k < count; ++k) {
    const uint8_t* r = rows[k];
    const uint32_t wk = w[k];
    for (size_t b = 0; b < bytes; ++b) out[b] += wk * r[b];
  }
}

template <int Taps>
void HorizontalScalarFixed(const uint32_t* tmp, const TAxis& x, int spanLo, int taps, uint8_t* out) {
  const int n = x.Size();
  for (int i = 0; i < n; ++i) {
    const uint32_t* p = tmp + static_cast<size_t>(x.First[i] - spanLo) * 3;
    const uint32_t* w = &x.Weight[static_cast<size_t>(i) * taps];
    uint32_t b = kHalf, g = kHalf, r = kHalf;
    const int t = Taps > 0 ? Taps : taps;
    for (int k = 0; k < t; ++k) {
      b += w[k] * p[3 * k];
      g += w[k] * p[3 * k + 1];
      r += w[k] * p[3 * k + 2];
    }
    out[3 * i] = static_cast<uint8_t>(b >> kShift);
    out[3 * i + 1] = static_cast<uint8_t>(g >> kShift);
    out[3 * i + 2] = static_cast<uint8_t>(r >> kShift);
  }
}

void HorizontalScalar(const uint32_t* tmp, const TAxis& x, int spanLo, uint8_t* out) {
  switch (x.Taps) {
    case 1: HorizontalScalarFixed<1>(tmp, x, spanLo, 1, out); break;
    case 2: HorizontalScalarFixed<2>(tmp, x, spanLo, 2, out); break;
    case 3: HorizontalScalarFixed<3>(tmp, x, spanLo, 3, out); break;
    case 4: HorizontalScalarFixed<4>(tmp, x, spanLo, 4, out); break;
    default: HorizontalScalarFixed<0>(tmp, x, spanLo, x.Taps, out); break;
  }
}

// ---- Halftone, AVX2 ------------------------------------------------------------

#ifdef GLISKO_X86
__attribute__((target("avx2"))) void VerticalAvx2(const uint8_t* const* rows, const uint32_t* w, int count,
                                                  uint32_t* out, size_t bytes) {
  size_t b = 0;
  if (count <= 4) {
    // Rows in pairs: bytes of two rows interleaved into 16-bit lanes meet
    // their two weights in one multiply-add (weights stay below 2^15).
    __m256i pair[2];
    for (int k = 0; k < count; k += 2) {
      const uint32_t second = k + 1 < count ? w[k + 1] : 0;
      pair[k / 2] = _mm256_set1_epi32(static_cast<int>(second << 16 | w[k]));
    }
    for (; b + 16 <= bytes; b += 16) {
      __m256i lo = _mm256_setzero_si256();
      __m256i hi = _mm256_setzero_si256();
      for (int k = 0; k < count; k += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + b));
        const __m128i c =
            k + 1 < count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + b)) : _mm_setzero_si128();
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, c)), pair[k / 2]));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, c)), pair[k / 2]));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b), lo);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b + 8), hi);
    }
  } else {
    for (; b + 8 <= bytes; b += 8) {
      __m256i acc = _mm256_setzero_si256();
      for (int k = 0; k < count; ++k) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k] + b));
        acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(v),
                                                       _mm256_set1_epi32(static_cast<int>(w[k]))));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b), acc);
    }
  }
  for (; b < bytes; ++b) {
    uint32_t s = 0;
    for (int k = 0; k < count; ++k) s += w[k] * rows[k][b];
    out[b] = s;
  }
}

// Two destination pixels a step, one in each 128-bit half; each half holds
// the three channels and one stray lane. A pixel is stored as four bytes whose
// last one the next pixel overwrites, so the final pixel of a row goes
// through the scalar code and nothing past the written run is touched. The
// caller pads tmp so the fourth lane of the last tap can always be read.
// Wide holds each pair's weights already spread over the lanes.
template <int Taps>
__attribute__((target("avx2"))) void HorizontalAvx2Fixed(const uint32_t* tmp, const TAxis& x, int spanLo, int taps,
                                                         uint8_t* out) {
  const int n = x.Size();
  const int t = Taps > 0 ? Taps : taps;
  const __m256i half = _mm256_set1_epi32(static_cast<int>(kHalf));
  const int32_t* first = x.First.data();
  const __m256i* wide = reinterpret_cast<const __m256i*>(x.Wide.data());
  int i = 0;
  for (; i + 2 < n; i += 2, wide += t) {
    const uint32_t* p0 = tmp + static_cast<size_t>(first[i] - spanLo) * 3;
    const uint32_t* p1 = tmp + static_cast<size_t>(first[i + 1] - spanLo) * 3;
    __m256i acc = half;
    for (int k = 0; k < t; ++k) {
      const __m256i v = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + 3 * k))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + 3 * k)), 1);
      acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(v, _mm256_loadu_si256(wide + k)));
    }
    const __m256i px = _mm256_srli_epi32(acc, kShift);  // each lane now 0..255
    const __m256i w16 = _mm256_packus_epi32(px, px);
    const __m256i b8 = _mm256_packus_epi16(w16, w16);
    const uint32_t one = static_cast<uint32_t>(_mm256_extract_epi32(b8, 0));
    const uint32_t two = static_cast<uint32_t>(_mm256_extract_epi32(b8, 4));
    std::memcpy(out + 3 * i, &one, 4);
    std::memcpy(out + 3 * i + 3, &two, 4);
  }
  for (; i < n; ++i) {
    const uint32_t* p = tmp + static_cast<size_t>(first[i] - spanLo) * 3;
    const uint32_t* w = &x.Weight[static_cast<size_t>(i) * t];
    uint32_t b = kHalf, g = kHalf, r = kHalf;
    for (int k = 0; k < t; ++k) {
      b += w[k] * p[3 * k];
      g += w[k] * p[3 * k + 1];
      r += w[k] * p[3 * k + 2];
    }
    out[3 * i] = static_cast<uint8_t>(b >> kShift);
    out[3 * i + 1] = static_cast<uint8_t>(g >> kShift);
    out[3 * i + 2] = static_cast<uint8_t>(r >> kShift);
  }
}

void HorizontalAvx2(const uint32_t* tmp, const TAxis& x, int spanLo, uint8_t* out) {
  switch (x.Taps) {
    case 1: HorizontalAvx2Fixed<1>(tmp, x, spanLo, 1, out); break;
    case 2: HorizontalAvx2Fixed<2>(tmp, x, spanLo, 2, out); break;
    case 3: HorizontalAvx2Fixed<3>(tmp, x, spanLo, 3, out); break;
    case 4: HorizontalAvx2Fixed<4>(tmp, x, spanLo, 4, out); break;
    default: HorizontalAvx2Fixed<0>(tmp, x, spanLo, x.Taps, out); break;
  }
}

// Spreads each pair of pixels' weights over eight lanes, once a call, so the
// row loop loads them instead of building them per pixel.
void SpreadWeights(TAxis& x) {
  const int pairs = x.Size() / 2;
  const size_t need = static_cast<size_t>(pairs) * x.Taps * 8;
  if (x.Wide.size() < need) x.Wide.resize(need);
  for (int p = 0; p < pairs; ++p) {
    for (int k = 0; k < x.Taps; ++k) {
      uint32_t* lanes = &x.Wide[(static_cast<size_t>(p) * x.Taps + k) * 8];
      std::fill(lanes, lanes + 4, x.Weight[static_cast<size_t>(2 * p) * x.Taps + k]);
      std::fill(lanes + 4, lanes + 8, x.Weight[static_cast<size_t>(2 * p + 1) * x.Taps + k]);
    }
  }
}
#endif

void HalftoneRows(const TJob& job, int y0, int y1) {
  const TAxis& x = *job.X;
  const TAxis& y = *job.Y;
  const int n = x.Size();
  const int spanLo = x.First[0];
  const int spanHi = x.First[n - 1] + x.Count[n - 1];
  const size_t spanBytes = static_cast<size_t>(spanHi - spanLo) * 3;
  const size_t need = spanBytes + static_cast<size_t>(x.Taps) * 3 + 4;
  thread_local std::vector<uint32_t> tmp;  // one source row span, weighted; grows only
  if (tmp.size() < need) tmp.resize(need);
  std::fill(tmp.begin() + static_cast<std::ptrdiff_t>(spanBytes), tmp.begin() + static_cast<std::ptrdiff_t>(need), 0u);
  thread_local std::vector<const uint8_t*> rows;
  if (static_cast<int>(rows.size()) < y.Taps) rows.resize(y.Taps);

  int lastFirst = -1, lastCount = 0;
  const uint32_t* lastWeights = nullptr;
  uint8_t* lastOut = nullptr;
  for (int row = y0; row < y1; ++row) {
    const int k = row - y.Lo;
    const int count = y.Count[k];
    const uint32_t* weights = &y.Weight[static_cast<size_t>(k) * y.Taps];
    uint8_t* out = job.Dst->ScanLine(row) + static_cast<size_t>(x.Lo) * 3;
    // Enlarging repeats rows: an identical row recipe gives an identical row.
    if (lastOut && y.First[k] == lastFirst && count == lastCount &&
        std::equal(weights, weights + count, lastWeights)) {
      std::memcpy(out, lastOut, static_cast<size_t>(n) * 3);
      continue;
    }
    for (int t = 0; t < count; ++t) rows[t] = job.Src->ScanLine(y.First[k] + t) + static_cast<size_t>(spanLo) * 3;
#ifdef GLISKO_X86
    if (job.Kernel == TStretchKernel::Avx2) {
      VerticalAvx2(rows.data(), weights, count, tmp.data(), spanBytes);
      HorizontalAvx2(tmp.data(), x, spanLo, out);
    } else
#endif
    {
      VerticalScalar(rows.data(), weights, count, tmp.data(), spanBytes);
      HorizontalScalar(tmp.data(), x, spanLo, out);
    }
    lastFirst = y.First[k];
    lastCount = count;
    lastWeights = weights;
    lastOut = out;
  }
}

// ---- Black-on-white --------------------------------------------------------------

void BlackOnWhiteRows(const TJob& job, int y0, int y1) {
  const TAxis& x = *job.X;
  const TAxis& y = *job.Y;
  const int n = x.Size();
  const int spanLo = x.First[0];
  const int spanHi = x.First[n - 1] + x.Count[n - 1];
  const size_t spanBytes = static_cast<size_t>(spanHi - spanLo) * 3;
  thread_local std::vector<uint8_t> anded;  // the AND of a row's source rows over the span; grows only
  if (anded.size() < spanBytes) anded.resize(spanBytes);

  int lastFirst = -1, lastCount = 0;
  uint8_t* lastOut = nullptr;
  for (int row = y0; row < y1; ++row) {
    const int k = row - y.Lo;
    uint8_t* out = job.Dst->ScanLine(row) + static_cast<size_t>(x.Lo) * 3;
    if (lastOut && y.First[k] == lastFirst && y.Count[k] == lastCount) {
      std::memcpy(out, lastOut, static_cast<size_t>(n) * 3);
      continue;
    }
    const uint8_t* line;  // the source span, starting at source pixel spanLo
    if (y.Count[k] == 1) {
      line = job.Src->ScanLine(y.First[k]) + static_cast<size_t>(spanLo) * 3;
    } else {
      std::memcpy(anded.data(), job.Src->ScanLine(y.First[k]) + static_cast<size_t>(spanLo) * 3, spanBytes);
      for (int t = 1; t < y.Count[k]; ++t) {
        const uint8_t* r = job.Src->ScanLine(y.First[k] + t) + static_cast<size_t>(spanLo) * 3;
        for (size_t b = 0; b < spanBytes; ++b) anded[b] &= r[b];
      }
      line = anded.data();
    }
    if (x.Taps == 1) {
      for (int i = 0; i < n; ++i) {
        const uint8_t* p = line + static_cast<size_t>(x.First[i] - spanLo) * 3;
        out[3 * i] = p[0];
        out[3 * i + 1] = p[1];
        out[3 * i + 2] = p[2];
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const uint8_t* p = line + static_cast<size_t>(x.First[i] - spanLo) * 3;
        uint8_t b = p[0], g = p[1], r = p[2];
        for (int t = 1; t < x.Count[i]; ++t) {
          b &= p[3 * t];
          g &= p[3 * t + 1];
          r &= p[3 * t + 2];
        }
        out[3 * i] = b;
        out[3 * i + 1] = g;
        out[3 * i + 2] = r;
      }
    }
    lastFirst = y.First[k];
    lastCount = y.Count[k];
    lastOut = out;
  }
}

// Both threads take chunks of rows until none is left, so a helper that the
// scheduler wakes late (the machine is shared) costs nothing: the caller
// simply does more of the rows. Rows do not depend on each other, so the
// bytes are the same however the chunks fall.
void RunChunks(TJob& job) {
  for (;;) {
    const int chunk = job.Next.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= job.Chunks) return;
    const int y0 = job.Y->Lo + chunk * job.ChunkRows;
    const int y1 = std::min(job.Y->Hi, y0 + job.ChunkRows);
    if (job.Mode == TStretchMode::Halftone) {
      HalftoneRows(job, y0, y1);
    } else {
      BlackOnWhiteRows(job, y0, y1);
    }
  }
}

}  // namespace

TStretchKernel BestStretchKernel() {
#ifdef GLISKO_X86
  return ProcessorFeatures().Avx2 ? TStretchKernel::Avx2 : TStretchKernel::Scalar;
#else
  return TStretchKernel::Scalar;
#endif
}

void StretchBltWith(TBitmap& dst, int dx, int dy, int dw, int dh, const TBitmap& src, int sx, int sy, int sw,
                    int sh, TStretchMode mode, TStretchKernel kernel, int threads) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || dst.Empty() || src.Empty()) return;
  if (kernel == TStretchKernel::Avx2 && BestStretchKernel() != TStretchKernel::Avx2) kernel = TStretchKernel::Scalar;
  const TBitmap* source = &src;
  if (&src == &dst) {  // the rows written must not be read again
    thread_local TBitmap copy;
    copy = src;
    source = &copy;
  }
  const bool halftone = mode == TStretchMode::Halftone;
  thread_local TAxis x, y;
  BuildAxis(x, dx, dw, dst.Width(), sx, sw, source->Width(), halftone, kColBits);
  if (x.Size() <= 0) return;
  BuildAxis(y, dy, dh, dst.Height(), sy, sh, source->Height(), halftone, kRowBits);
  if (y.Size() <= 0) return;
#ifdef GLISKO_X86
  if (halftone && kernel == TStretchKernel::Avx2) SpreadWeights(x);
#endif

  TJob job{&dst, source, &x, &y, mode, kernel, y.Size(), 1};
  const bool split = threads >= 2 && y.Size() >= 2 && static_cast<i64>(x.Size()) * y.Size() >= kParallelPixels;
  if (split) {
    job.ChunkRows = std::max(8, y.Size() / 32);
    job.Chunks = (y.Size() + job.ChunkRows - 1) / job.ChunkRows;
    const auto rows = [&job] { RunChunks(job); };
    RunWithHelper(rows, rows);
    return;
  }
  RunChunks(job);
}

}  // namespace platform
