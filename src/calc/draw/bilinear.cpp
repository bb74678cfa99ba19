#include "calc/draw/bilinear.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/helperthread.h"
#include "platform/processor.h"

namespace {

// Below this many target pixels a second thread costs more than it saves.
constexpr long long MinPixelsForTwoThreads = 64 * 1024;
// Rows a thread takes at a time: enough that taking is rare, few enough that
// neither thread waits long for the other at the end.
constexpr int RowsPerTake = 16;

// cvtsd2si rounds in the current mode, which is to nearest with ties to even
// (the default, and what SetFloatingPointMode sets): the same rounding as
// cvtpd2dq in the vector path, so both give the same byte. Elsewhere lrint
// rounds in that same mode.
#ifdef GLISKO_X86
inline uint8_t RoundToByte(double v) { return static_cast<uint8_t>(_mm_cvtsd_si32(_mm_set_sd(v))); }
#else
inline uint8_t RoundToByte(double v) { return static_cast<uint8_t>(std::lrint(v)); }
#endif

// The blend of one channel. The products and sums stay in the order
// ((1 - fx)*a + fx*b)*(1 - fy) + fy*((1 - fx)*d + fx*e) and in doubles, with no
// fused multiply-add, so every path rounds each step alike (the exactness
// rules are in platform/fpu.h).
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

#ifdef GLISKO_X86
__attribute__((target("avx2"))) inline __m256d LoadFourBytes(const uint8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
}
#endif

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

#ifdef GLISKO_X86
// next as for HorizontalWide below.
__attribute__((target("avx2"))) void HorizontalVector(const uint8_t* src, const uint8_t* next, int width,
                                                       int32_t rowBytes, const int32_t* offA, const int32_t* offB,
                                                       const double* fxs, double* h) {
  for (int c = 0; c < width; ++c) {
    double* o = h + 3 * c;
    const int32_t oa = offA[c];
    if ((c & 7) == 0 && oa >= 0) _mm_prefetch(reinterpret_cast<const char*>(next + oa), _MM_HINT_T0);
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

#endif

void VerticalScalar(const double* upper, const double* lower, double fy, int bytes, uint8_t* out) {
  const double gy = 1.0 - fy;
  for (int i = 0; i < bytes; ++i) out[i] = RoundToByte(upper[i] * gy + fy * lower[i]);
}

#ifdef GLISKO_X86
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

// The AVX-512 forms of the two stages. The arithmetic is the same multiplies
// and adds on the same doubles as above, eight at a time, so the bytes are
// the same; only the fetching and the conversions differ.

// GCC 12 takes the deliberately undefined vectors inside its own AVX-512
// headers for uninitialised variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define GLISKO_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))

// The low byte of qword i of spread k picks byte 8k + i of a permuted group.
GLISKO_WIDE inline __m512i SpreadOf(int k) {
  return _mm512_setr_epi64(8 * k, 8 * k + 1, 8 * k + 2, 8 * k + 3, 8 * k + 4, 8 * k + 5, 8 * k + 6, 8 * k + 7);
}

// Eight bytes of group as doubles: each byte goes into the low byte of the
// double 2^52 + byte, exact, from which 2^52 is taken, exactly again.
GLISKO_WIDE inline __m512d WidenBytes(__m512i group, __m512i spread) {
  const __m512d magic = _mm512_set1_pd(4503599627370496.0);  // 2^52
  const __mmask64 lowBytes = 0x0101010101010101ULL;
  return _mm512_sub_pd(
      _mm512_castsi512_pd(_mm512_mask_permutexvar_epi8(_mm512_castpd_si512(magic), lowBytes, spread, group)), magic);
}

// h for one source row; columns in full groups take the vector path, the
// others (and every column of a row too short for one) the scalar one.
// next is the source row likely blended after this one: its bytes are
// fetched into the cache meanwhile, which the hardware's own prefetching does
// not do for rows a whole level's width apart.
GLISKO_WIDE void HorizontalWide(const uint8_t* src, const uint8_t* next, int width, const int32_t* offA,
                                const int32_t* offB, const double* fxs, const TBilinear::TColumnGroup* groups,
                                double* h) {
  // Lane i of output vector j holds channel (8j + i) % 3 of column (8j + i) / 3.
  const __m512i spread0 = _mm512_setr_epi64(0, 0, 0, 1, 1, 1, 2, 2);
  const __m512i spread1 = _mm512_setr_epi64(2, 3, 3, 3, 4, 4, 4, 5);
  const __m512i spread2 = _mm512_setr_epi64(5, 5, 6, 6, 6, 7, 7, 7);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512i bytes0 = SpreadOf(0), bytes1 = SpreadOf(1), bytes2 = SpreadOf(2);
  const __m512i bytes3 = SpreadOf(3), bytes4 = SpreadOf(4), bytes5 = SpreadOf(5);
  const int full = width / 8;
  for (int g = 0; g < full; ++g) {
    const int c0 = 8 * g;
    const TBilinear::TColumnGroup& group = groups[g];
    if (group.Base < 0) {
      HorizontalScalar(src, 8, offA + c0, offB + c0, fxs + c0, h + 3 * c0);
      continue;
    }
    // A masked load costs several times a plain one; only groups at the end
    // of a row need one.
    _mm_prefetch(reinterpret_cast<const char*>(next + group.Base), _MM_HINT_T0);
    const __m512i raw = group.Mask == ~uint64_t{0} ? _mm512_loadu_si512(src + group.Base)
                                                   : _mm512_maskz_loadu_epi8(group.Mask, src + group.Base);
    const __m512i bytes = _mm512_permutexvar_epi8(_mm512_loadu_si512(group.Index), raw);
    const __m512d a0 = WidenBytes(bytes, bytes0), a1 = WidenBytes(bytes, bytes1), a2 = WidenBytes(bytes, bytes2);
    const __m512d b0 = WidenBytes(bytes, bytes3), b1 = WidenBytes(bytes, bytes4), b2 = WidenBytes(bytes, bytes5);
    const __m512d fx = _mm512_loadu_pd(fxs + c0);
    const __m512d gx = _mm512_sub_pd(one, fx);
    double* o = h + 3 * c0;
    _mm512_storeu_pd(o, _mm512_add_pd(_mm512_mul_pd(_mm512_permutexvar_pd(spread0, gx), a0),
                                      _mm512_mul_pd(_mm512_permutexvar_pd(spread0, fx), b0)));
    _mm512_storeu_pd(o + 8, _mm512_add_pd(_mm512_mul_pd(_mm512_permutexvar_pd(spread1, gx), a1),
                                          _mm512_mul_pd(_mm512_permutexvar_pd(spread1, fx), b1)));
    _mm512_storeu_pd(o + 16, _mm512_add_pd(_mm512_mul_pd(_mm512_permutexvar_pd(spread2, gx), a2),
                                           _mm512_mul_pd(_mm512_permutexvar_pd(spread2, fx), b2)));
  }
  const int rest = 8 * full;
  HorizontalScalar(src, width - rest, offA + rest, offB + rest, fxs + rest, h + 3 * rest);
}

GLISKO_WIDE void VerticalWide(const double* upper, const double* lower, double fy, int bytes, uint8_t* out) {
  const double gy = 1.0 - fy;
  const __m512d vfy = _mm512_set1_pd(fy);
  const __m512d vgy = _mm512_set1_pd(gy);
  int i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m512d v0 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(upper + i), vgy),
                                     _mm512_mul_pd(vfy, _mm512_loadu_pd(lower + i)));
    const __m512d v1 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(upper + i + 8), vgy),
                                     _mm512_mul_pd(vfy, _mm512_loadu_pd(lower + i + 8)));
    // cvtpd2dq rounds in the current mode, to nearest with ties to even.
    const __m512i words = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtpd_epi32(v0)), _mm512_cvtpd_epi32(v1), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtusepi32_epi8(words));
  }
  for (; i < bytes; ++i) out[i] = RoundToByte(upper[i] * gy + fy * lower[i]);
}

#undef GLISKO_WIDE

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif  // GLISKO_X86

}  // namespace

std::vector<TBilinear::TColumnGroup> TBilinear::ColumnGroups(int32_t rowBytes) const {
  std::vector<TColumnGroup> groups(static_cast<size_t>(FWidth / 8));
  for (size_t g = 0; g < groups.size(); ++g) {
    const int c0 = static_cast<int>(8 * g);
    int32_t lowest = INT32_MAX, highest = -1;
    bool usable = true;
    for (int c = c0; c < c0 + 8; ++c) {
      if (FOffsetA[c] < 0 || FOffsetB[c] < 0) usable = false;
      lowest = std::min({lowest, FOffsetA[c], FOffsetB[c]});
      highest = std::max({highest, FOffsetA[c], FOffsetB[c]});
    }
    // Sixteen pixels further apart than 64 bytes (strong reductions) go the
    // scalar way.
    if (!usable || highest + 3 - lowest > 64 || highest + 3 > rowBytes) continue;
    TColumnGroup& group = groups[g];
    group.Base = lowest;
    const int span = highest + 3 - lowest;
    // All 64 bytes where they lie within the row, else only those used.
    group.Mask = lowest + 64 <= rowBytes ? ~uint64_t{0} : (uint64_t{1} << span) - 1;
    for (int j = 0; j < 24; ++j) {
      const int c = c0 + j / 3;
      group.Index[j] = static_cast<uint8_t>(FOffsetA[c] - lowest + j % 3);
      group.Index[24 + j] = static_cast<uint8_t>(FOffsetB[c] - lowest + j % 3);
    }
  }
  return groups;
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

// Hands out rows to the two threads that render a target: the calling
// thread takes them from the top down, the other from the bottom up, a few
// at a time, until they meet. Each keeps to a contiguous run of rows, so its
// held horizontal blends stay useful; and if the machine is busy and one of
// them gets little time, the other simply does more of the rows.
class TBilinear::TRowDealer {
 public:
  TRowDealer(int height, int chunk) : FHeight(height), FChunk(chunk) {}
  // The next rows for a thread, as a count; 0 when every row is taken.
  int Take() {
    const int taken = FTaken.fetch_add(FChunk);
    return std::clamp(FHeight - taken, 0, FChunk);
  }

 private:
  const int FHeight;
  const int FChunk;
  std::atomic<int> FTaken{0};
};

void TBilinear::RenderRows(const platform::TBitmap& source, platform::TBitmap& target, TRowDealer& dealer,
                           bool upwards, TPath path, const std::vector<TColumnGroup>& groups) const {
  const int bytes = FWidth * 3;
  // The horizontal blends of the last two source rows used; consecutive
  // target rows mostly share one or both.
  std::vector<double> buffers[2];
  if (path != TPath::Plain) {
    for (auto& buffer : buffers) buffer.resize(static_cast<size_t>(bytes) + 1);
  }
  int32_t held[2] = {-1, -1};
  const auto blendRow = [&](int32_t y, int slot) {
    held[slot] = y;
#ifdef GLISKO_X86
    const int32_t rowBytes = source.Width() * 3;
    const uint8_t* next = source.ScanLine(std::clamp(upwards ? y - 1 : y + 1, 0, source.Height() - 1));
    if (path == TPath::TwoStageWide) {
      HorizontalWide(source.ScanLine(y), next, FWidth, FOffsetA.data(), FOffsetB.data(), FFx.data(), groups.data(),
                     buffers[slot].data());
      return;
    }
    if (path == TPath::TwoStageVector) {
      HorizontalVector(source.ScanLine(y), next, FWidth, rowBytes, FOffsetA.data(), FOffsetB.data(), FFx.data(),
                       buffers[slot].data());
      return;
    }
#else
    (void)groups;
#endif
    HorizontalScalar(source.ScanLine(y), FWidth, FOffsetA.data(), FOffsetB.data(), FFx.data(), buffers[slot].data());
  };
  const auto renderRow = [&](int r) {
    uint8_t* out = target.ScanLine(r);
    const int32_t upper = FUpper[r];
    const int32_t lower = FLower[r];
    if (upper < 0) {
      std::memset(out, 0, static_cast<size_t>(bytes));
      return;
    }
    if (path == TPath::Plain) {
      // The two source rows are fetched once for the whole target row.
      RowScalar(source.ScanLine(upper), source.ScanLine(lower), FFy[r], FWidth, FOffsetA.data(), FOffsetB.data(),
                FFx.data(), out);
      return;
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
#ifdef GLISKO_X86
    if (path == TPath::TwoStageWide) {
      VerticalWide(buffers[u].data(), buffers[d].data(), FFy[r], bytes, out);
      return;
    }
    if (path == TPath::TwoStageVector) {
      VerticalVector(buffers[u].data(), buffers[d].data(), FFy[r], bytes, out);
      return;
    }
#endif
    VerticalScalar(buffers[u].data(), buffers[d].data(), FFy[r], bytes, out);
  };
  // This thread's rows so far: [0, done) from the top, or [FHeight - done,
  // FHeight) from the bottom.
  int done = 0;
  for (int count = dealer.Take(); count > 0; count = dealer.Take()) {
    for (int i = 0; i < count; ++i, ++done) renderRow(upwards ? FHeight - 1 - done : done);
  }
}

void TBilinear::Render(const platform::TBitmap& source, platform::TBitmap& target, TKernel kernel) const {
  if (FWidth == 0 || FHeight == 0) return;
  const platform::TProcessorFeatures& cpu = platform::ProcessorFeatures();
  TPath path = TPath::Plain;
  if (kernel == TKernel::Auto || kernel == TKernel::VectorOneThread) {
    path = cpu.Avx512Permutes ? TPath::TwoStageWide
           : cpu.Avx2         ? TPath::TwoStageVector
                              : TPath::TwoStageScalar;
  } else if (kernel == TKernel::Avx2OneThread) {
    path = cpu.Avx2 ? TPath::TwoStageVector : TPath::TwoStageScalar;
  } else if (kernel == TKernel::TwoStageScalar) {
    path = TPath::TwoStageScalar;
  }
  const std::vector<TColumnGroup> groups =
      path == TPath::TwoStageWide ? ColumnGroups(source.Width() * 3) : std::vector<TColumnGroup>();
  const bool twoThreads = (kernel == TKernel::Auto || kernel == TKernel::ScalarTwoThreads) &&
                          static_cast<long long>(FWidth) * FHeight >= MinPixelsForTwoThreads;
  if (twoThreads) {
    // Rows are independent, so rows rendered side by side give the same bytes.
    TRowDealer dealer(FHeight, RowsPerTake);
    platform::RunWithHelper([&] { RenderRows(source, target, dealer, false, path, groups); },
                            [&] { RenderRows(source, target, dealer, true, path, groups); });
    return;
  }
  TRowDealer dealer(FHeight, FHeight);
  RenderRows(source, target, dealer, false, path, groups);
}
