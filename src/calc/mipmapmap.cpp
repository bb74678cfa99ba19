#include "calc/mipmapmap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "calc/bilinear.h"
#include "platform/errors.h"
#include "platform/fpu.h"
#include "platform/helperthread.h"
#include "platform/processor.h"

using platform::EGliskoError;
using platform::TBitmap;

namespace {

using TLevels = std::array<TBitmap, TMipMapMap::LevelCount>;

std::atomic<uint64_t> GMemoryLimit{0};

uint64_t MemInfoKilobytes(const char* key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  uint64_t value = 0;
  std::string unit;
  while (in >> name >> value >> unit) {
    if (name == key) return value;
  }
  return 0;
}

// The default keeps a pyramid within what the machine can hold in memory now,
// and to half of all of it: a header may claim 65500 x 65500 pixels (17 GB of
// levels) on a file of a few bytes, and decoding that into swap would stall
// the whole desktop for minutes before showing a grey picture.
uint64_t DefaultMemoryLimit() {
  uint64_t available = MemInfoKilobytes("MemAvailable:") * 1024;
  uint64_t total = MemInfoKilobytes("MemTotal:") * 1024;
  if (total == 0) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) total = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  }
  if (available == 0) available = total;
  if (total == 0) return uint64_t{1} << 32;
  return std::min(available, total / 2);
}

std::string TooLargeMessage(uint64_t width, uint64_t height) {
  return "Not enough memory to open an image of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels";
}

#ifdef GLISKO_X86
// Four destination pixels (12 bytes) from eight source pixels (24 bytes) of
// two rows: each channel the sum of a 2 x 2 block shifted right by 2, the same
// integers as the plain loop. Reads 24 bytes of each row from s0 and s1
// (as two overlapping 16-byte loads) and writes 16 bytes at d, the last 4 of
// which belong to the next group.
__attribute__((target("ssse3"))) inline void HalveGroupSsse3(const uint8_t* s0, const uint8_t* s1, uint8_t* d) {
  // Left (A) and right (B) pixel of each pair, as 16-bit lanes: bytes 0..15
  // of the group come from X, bytes 16..23 from Y = bytes 8..23.
  const __m128i aLoX = _mm_setr_epi8(0, -1, 1, -1, 2, -1, 6, -1, 7, -1, 8, -1, 12, -1, 13, -1);
  const __m128i aHiX = _mm_setr_epi8(14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i aHiY = _mm_setr_epi8(-1, -1, 10, -1, 11, -1, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i bLoX = _mm_setr_epi8(3, -1, 4, -1, 5, -1, 9, -1, 10, -1, 11, -1, 15, -1, -1, -1);
  const __m128i bLoY = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, -1);
  const __m128i bHiY = _mm_setr_epi8(9, -1, 13, -1, 14, -1, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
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

// Row r of destination from rows 2r and 2r + 1 of source: each channel the
// truncated mean of a 2 x 2 block; an odd last column is not read.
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
  if (cpu.Ssse3) {
    // Groups whose 16-byte store stays within the destination row's pixels
    // (so within both rows' source pixels too).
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

// Large levels are written once from end to end: huge pages spare the
// hundreds of thousands of page faults that small pages cost there.
void AdviseHugePages(TBitmap& level) {
  constexpr uintptr_t Huge = uintptr_t{2} << 20;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(level.Bits());
  const uintptr_t end = begin + static_cast<uintptr_t>(level.Stride()) * static_cast<uintptr_t>(level.Height());
  const uintptr_t first = (begin + Huge - 1) & ~(Huge - 1);
  const uintptr_t last = end & ~(Huge - 1);
  if (level.Bits() && last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Allocates levels 0 to 7 of an image of width x height, pixels undefined.
void AllocateLevels(TLevels& levels, int width, int height) {
  try {
    for (int k = 0; k < TMipMapMap::LevelCount; ++k) {
      levels[k].SetSizeUninitialized(width, height);
      AdviseHugePages(levels[k]);
      width /= 2;
      height /= 2;
    }
  } catch (const EGliskoError&) {
    throw EGliskoError(TooLargeMessage(static_cast<uint64_t>(levels[0].Width()),
                                       static_cast<uint64_t>(levels[0].Height())));
  }
}

// Builds the rows of levels 1 to 7 that the rows of level 0 decoded so far
// allow; done[k] counts the finished rows of level k.
void AdvanceLevels(TLevels& levels, std::array<int, TMipMapMap::LevelCount>& done) {
  for (int k = 1; k < TMipMapMap::LevelCount; ++k) {
    while (done[k] < levels[k].Height() && 2 * done[k] + 2 <= done[k - 1]) {
      HalveRow(levels[k - 1], levels[k], done[k]);
      ++done[k];
    }
  }
}

// Builds levels 1 to 7 while the decoder fills level 0, on a second thread
// for large images.
//
// Fresh anonymous memory is slow to fault in, most of all in a virtual
// machine whose host backs guest memory only on first touch: for a large
// image the faults can cost as much as the decoding itself. So while the
// decoder works on one core, the second thread first asks the kernel to back
// the levels, top rows first, so the decoder mostly writes into memory that
// is there already; MADV_POPULATE_WRITE backs pages without changing their
// contents, so it may run over rows the decoder has written. Then it halves
// the rows the decoder has published so far, which takes that work off the
// decoder's thread too. When the decoder is done it finishes whatever halving
// is left itself, so a helper that the busy machine starves (or that is busy
// elsewhere) delays nothing.
class TLevelBuilder {
 public:
  explicit TLevelBuilder(TLevels& levels) : FLevels(levels) {
    const uint64_t bytes = static_cast<uint64_t>(levels[0].Stride()) * static_cast<uint64_t>(levels[0].Height());
    // Small images are done faster than the helper wakes.
    if (bytes >= (uint64_t{32} << 20)) FHelper.emplace([this] { Run(); });
  }
  ~TLevelBuilder() { Stop(); }
  TLevelBuilder(const TLevelBuilder&) = delete;
  TLevelBuilder& operator=(const TLevelBuilder&) = delete;

  // Rows 0 to rows - 1 of level 0 are written.
  void Decoded(int rows) {
    if (FHelper && FHelper->Offered()) {
      FDecoded.store(rows, std::memory_order_release);
    } else {
      Advance(rows);
    }
  }
  // Every row of level 0 is written: the other levels are completed here.
  void Finish() {
    FDecoded.store(FLevels[0].Height(), std::memory_order_release);
    Advance(FLevels[0].Height());
    Stop();
  }

 private:
  void Stop() {
    FStop = true;
    if (FHelper) FHelper->Withdraw();
  }

  // Halves what rows of level 0 allow; the lock keeps the two threads from
  // halving the same rows.
  void Advance(int rows) {
    std::lock_guard<std::mutex> lock(FMutex);
    FDone[0] = std::max(FDone[0], rows);
    AdvanceLevels(FLevels, FDone);
  }

  void Run() {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    constexpr uintptr_t Chunk = uintptr_t{4} << 20;
    int level = 0;
    uintptr_t next = 0, end = 0;
    bool populating = true;
    int halved = 0;
    while (!FStop) {
      bool worked = false;
      if (populating) {
        // Whole pages only: the partial ones at the ends may hold others'
        // data, and the first write faults them in anyway.
        while (next >= end && level < TMipMapMap::LevelCount) {
          const TBitmap& bitmap = FLevels[level++];
          const uintptr_t bits = reinterpret_cast<uintptr_t>(bitmap.Bits());
          next = (bits + page - 1) & ~(page - 1);
          end = (bits + static_cast<uintptr_t>(bitmap.Stride()) * static_cast<uintptr_t>(bitmap.Height())) &
                ~(page - 1);
          if (!bitmap.Bits()) next = end = 0;
        }
        populating = next < end && Populate(next, std::min(Chunk, end - next));
        next += Chunk;
        worked = true;
      }
      const int rows = FDecoded.load(std::memory_order_acquire);
      if (rows > halved) {
        Advance(rows);
        halved = rows;
        worked = true;
      }
      if (!worked) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  static bool Populate(uintptr_t begin, uintptr_t bytes) {
#ifdef MADV_POPULATE_WRITE
    return madvise(reinterpret_cast<void*>(begin), bytes, MADV_POPULATE_WRITE) == 0;
#else
    (void)begin;
    (void)bytes;
    return false;
#endif
  }

  TLevels& FLevels;                                // the levels being built, owned by the caller
  std::array<int, TMipMapMap::LevelCount> FDone{};  // finished rows of each level (level-k rows), under FMutex
  std::mutex FMutex;
  std::atomic<int> FDecoded{0};  // rows of level 0 the decoder has written (level-0 rows)
  std::atomic<bool> FStop{false};
  std::optional<platform::THelperJob> FHelper;  // Run on the helper, while offered; last, so it ends first
};

// ---- libjpeg glue -------------------------------------------------------
//
// libjpeg reports errors through a callback that must not return. It jumps
// back with longjmp to the setjmp in the function that called the decoder, so
// the functions below that call libjpeg hold no objects with destructors of
// their own: everything they fill is owned by their callers.

struct TJpegError {
  jpeg_error_mgr Manager;  // first, so libjpeg's pointer to it is a pointer to this
  std::jmp_buf Jump;
  int Code = 0;  // the decoder's message code of the error
};

extern "C" void JpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  error->Code = info->err->msg_code;
  std::longjmp(error->Jump, 1);
}

// Warnings (a truncated or slightly damaged file) are ignored: the image is
// taken as far as the decoder delivers it.
extern "C" void JpegEmitMessage(j_common_ptr, int) {}
extern "C" void JpegOutputMessage(j_common_ptr) {}

// Owns a decompressor from creation to destruction.
class TDecompressor {
 public:
  TDecompressor() {
    Info.err = jpeg_std_error(&Error.Manager);
    Error.Manager.error_exit = JpegErrorExit;
    Error.Manager.emit_message = JpegEmitMessage;
    Error.Manager.output_message = JpegOutputMessage;
    jpeg_create_decompress(&Info);
  }
  ~TDecompressor() { jpeg_destroy_decompress(&Info); }
  TDecompressor(const TDecompressor&) = delete;
  TDecompressor& operator=(const TDecompressor&) = delete;

  [[noreturn]] void Fail() const { throw EGliskoError(platform::FormatMessage("JPEG error #%d", Error.Code)); }

  jpeg_decompress_struct Info{};
  TJpegError Error;
};

bool IsFourChannel(J_COLOR_SPACE space) { return space == JCS_CMYK || space == JCS_YCCK; }

// Where the compressed bytes come from: a file, or else memory.
struct TJpegSource {
  FILE* File = nullptr;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
};

// Sets up the source, reads the header and sets the decoding parameters.
__attribute__((noinline)) void ReadHeaderUnguarded(jpeg_decompress_struct& info, const TJpegSource& source) {
  if (source.File) {
    jpeg_stdio_src(&info, source.File);
  } else {
    jpeg_mem_src(&info, source.Data, static_cast<unsigned long>(source.Size));
  }
  jpeg_read_header(&info, TRUE);
  info.scale_num = 1;
  info.scale_denom = 1;
  info.dct_method = JDCT_FLOAT;
  info.do_block_smoothing = TRUE;
  info.do_fancy_upsampling = TRUE;
  info.buffered_image = FALSE;
  info.quantize_colors = FALSE;
  // Four-channel images come out as CMYK and are turned into colour below;
  // everything else, grayscale included, straight as blue, green, red.
  info.out_color_space = IsFourChannel(info.jpeg_color_space) ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_calc_output_dimensions(&info);
}

// False on a decoder error (an empty memory source already is one).
bool ReadHeader(jpeg_decompress_struct& info, TJpegError& error, const TJpegSource& source) {
  if (setjmp(error.Jump)) return false;
  ReadHeaderUnguarded(info, source);
  return true;
}

// Bytes libjpeg allocates for a whole-image coefficient buffer (progressive
// or multi-scan files), which depend on the claimed size as the levels do.
uint64_t CoefficientBytes(const jpeg_decompress_struct& info) {
  if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&info))) return 0;
  uint64_t bytes = 0;
  for (int i = 0; i < info.num_components; ++i) {
    const jpeg_component_info& c = info.comp_info[i];
    bytes += static_cast<uint64_t>(c.width_in_blocks + c.h_samp_factor) *
             (c.height_in_blocks + c.v_samp_factor) * sizeof(JBLOCK);
  }
  return bytes;
}

// One channel of an ink (0 = none) and black ink as a colour byte, rounded.
inline uint8_t InkToColour(unsigned ink, unsigned black) { return static_cast<uint8_t>(((255 - ink) * (255 - black) + 127) / 255); }

// CMYK as the decoder delivers it into blue, green, red. Files with an Adobe
// marker (Photoshop's, and every YCCK file) store the inks inverted, 255
// meaning no ink; others store them plain.
void CmykRowToBgr(const uint8_t* cmyk, uint8_t* bgr, int width, bool inverted) {
  for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    bgr[0] = InkToColour(y, k);
    bgr[1] = InkToColour(m, k);
    bgr[2] = InkToColour(c, k);
  }
}

// Decodes every row into level 0 of levels (allocated to the output size)
// and builds the other levels as the rows arrive, so the image is read once
// while it is still in the cache. cmyk is a buffer of rowsAtOnce rows of
// 4 * width bytes for four-channel files, else unused. False on a decoder
// error; levels are then partly written and must be dropped.
__attribute__((noinline)) void DecodeRowsUnguarded(jpeg_decompress_struct& info, TLevels& levels,
                                                    TLevelBuilder& builder, uint8_t* cmyk, int rowsAtOnce) {
  jpeg_start_decompress(&info);
  TBitmap& level0 = levels[0];
  const int height = level0.Height();
  const int width = level0.Width();
  const bool fourChannel = info.out_color_space == JCS_CMYK;
  const bool inverted = info.saw_Adobe_marker;
  int decoded = 0;
  JSAMPROW rows[16];
  rowsAtOnce = std::min(rowsAtOnce, 16);
  while (static_cast<int>(info.output_scanline) < height) {
    const int first = static_cast<int>(info.output_scanline);
    const int count = std::min(rowsAtOnce, height - first);
    for (int i = 0; i < count; ++i) {
      rows[i] = fourChannel ? cmyk + static_cast<size_t>(i) * width * 4 : level0.ScanLine(first + i);
    }
    const int got = static_cast<int>(jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count)));
    if (got <= 0) break;  // our sources never suspend; do not spin if one ever did
    if (fourChannel) {
      for (int i = 0; i < got; ++i) CmykRowToBgr(rows[i], level0.ScanLine(first + i), width, inverted);
    }
    decoded = first + got;
    builder.Decoded(decoded);
  }
  // Rows the decoder never delivered are black rather than undefined.
  for (int y = decoded; y < height; ++y) std::memset(level0.ScanLine(y), 0, static_cast<size_t>(width) * 3);
  jpeg_finish_decompress(&info);
  builder.Finish();
}

// The setjmp lives in a function of its own with no locals, so nothing the
// jump skips over needs a destructor or might be clobbered.
bool DecodeRows(jpeg_decompress_struct& info, TJpegError& error, TLevels& levels, TLevelBuilder& builder,
                uint8_t* cmyk, int rowsAtOnce) {
  if (setjmp(error.Jump)) return false;
  DecodeRowsUnguarded(info, levels, builder, cmyk, rowsAtOnce);
  return true;
}

// Decodes the JPEG from source into fresh levels.
void DecodeInto(const TJpegSource& source, TLevels& fresh) {
  TDecompressor d;
  if (!ReadHeader(d.Info, d.Error, source)) d.Fail();
  const uint64_t width = d.Info.output_width;
  const uint64_t height = d.Info.output_height;
  const int channels = d.Info.out_color_space == JCS_CMYK ? 4 : 3;
  if (d.Info.output_components != channels) throw EGliskoError(platform::FormatMessage("JPEG error #%d", JERR_CONVERSION_NOTIMPL));
  // Check the claimed size before anything image-sized is allocated.
  const uint64_t limit = TMipMapMap::MemoryLimit();
  const uint64_t pyramid = TMipMapMap::PyramidBytes(static_cast<int>(width), static_cast<int>(height));
  const uint64_t needed = pyramid + CoefficientBytes(d.Info);
  if (width > 65535 || height > 65535 || needed > limit) throw EGliskoError(TooLargeMessage(width, height));
  // The decoder's own buffers then fail with a decoder error, not an abort.
  d.Info.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(limit - pyramid, LONG_MAX));
  AllocateLevels(fresh, static_cast<int>(width), static_cast<int>(height));
  // Stopped and joined before fresh can be dropped, on success or error.
  TLevelBuilder builder(fresh);
  const int rowsAtOnce = std::max(1, d.Info.rec_outbuf_height);
  std::vector<uint8_t> cmyk(channels == 4 ? static_cast<size_t>(width) * 4 * std::min(rowsAtOnce, 16) : 0);
  if (!DecodeRows(d.Info, d.Error, fresh, builder, cmyk.data(), rowsAtOnce)) d.Fail();
}

}  // namespace

TMipMapMap::TMipMapMap() = default;
TMipMapMap::~TMipMapMap() = default;

void TMipMapMap::SetMemoryLimit(uint64_t bytes) { GMemoryLimit = bytes; }

uint64_t TMipMapMap::MemoryLimit() {
  const uint64_t limit = GMemoryLimit;
  return limit != 0 ? limit : DefaultMemoryLimit();
}

uint64_t TMipMapMap::PyramidBytes(int width, int height) {
  uint64_t bytes = 0;
  for (int k = 0; k < LevelCount; ++k) {
    bytes += static_cast<uint64_t>(TBitmap::StrideFor(std::max(width, 0))) * static_cast<uint64_t>(std::max(height, 0));
    width /= 2;
    height /= 2;
  }
  return bytes;
}

void TMipMapMap::LoadFromJPEG(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw EGliskoError(platform::FormatMessage("Cannot open file %s", path));
  TLevels fresh;
  DecodeInto(TJpegSource{file.get(), nullptr, 0}, fresh);
  FLevels.swap(fresh);
}

void TMipMapMap::LoadFromJPEG(const uint8_t* data, size_t size) {
  TLevels fresh;
  DecodeInto(TJpegSource{nullptr, data, size}, fresh);
  FLevels.swap(fresh);
}

void TMipMapMap::LoadFromBitmap(TBitmap level0) {
  if (PyramidBytes(level0.Width(), level0.Height()) > MemoryLimit()) {
    throw EGliskoError(TooLargeMessage(static_cast<uint64_t>(level0.Width()), static_cast<uint64_t>(level0.Height())));
  }
  TLevels fresh;
  fresh[0] = std::move(level0);
  for (int k = 1; k < LevelCount; ++k) HalveInto(fresh[k - 1], fresh[k]);
  FLevels.swap(fresh);
}

void TMipMapMap::BuildLevels() {
  for (int k = 1; k < LevelCount; ++k) HalveInto(FLevels[k - 1], FLevels[k]);
}

void TMipMapMap::HalveInto(const TBitmap& source, TBitmap& destination) {
  destination.SetSizeUninitialized(source.Width() / 2, source.Height() / 2);
  for (int r = 0; r < destination.Height(); ++r) HalveRow(source, destination, r);
}

int TMipMapMap::ImageWidth() const { return FLevels[0].Width(); }
int TMipMapMap::ImageHeight() const { return FLevels[0].Height(); }
bool TMipMapMap::IsEmpty() const { return FLevels[0].Height() < 1; }

int TMipMapMap::LevelFor(double altitude, int width, int height, int factor) {
  // The limits in doubles: factor * width may not fit an int.
  const double limitW = static_cast<double>(factor) * width;
  const double limitH = static_cast<double>(factor) * height;
  for (int k = 0; k < LevelCount; ++k) {
    const double spanned = altitude / static_cast<double>(1 << k);
    if (spanned <= limitW && spanned <= limitH) return k;
  }
  return LevelCount - 1;
}

TSourceRect TMipMapMap::ViewRect(const TViewPoint& view, int width, int height, int k) {
  using platform::Round;
  const double s = static_cast<double>(1 << k);
  const double W = width;
  const double H = height;
  const double X = view.X;
  const double Y = view.Y;
  const double A = view.Altitude;
  // Each entry from the view itself, in the order written, rounded on its own:
  // deriving one from another rounded one would shift the picture by a pixel.
  TSourceRect r;
  if (width < height) {
    r.L = Round((X - A / 2) / s);
    r.T = Round((Y - (A / 2) * H / W) / s);
    r.SW = Round(A / s);
    r.SH = Round(H * A / W / s);
  } else {
    r.L = Round((X - (A / 2) * W / H) / s);
    r.T = Round((Y - A / 2) / s);
    r.SW = Round(W * A / H / s);
    r.SH = Round(A / s);
  }
  return r;
}

void TMipMapMap::RenderInto(TBitmap& target, const TViewPoint& view, TBilinear::TKernel kernel) const {
  const int W = target.Width();
  const int H = target.Height();
  if (W <= 0 || H <= 0) return;
  const int k = LevelFor(view.Altitude, W, H, 2);
  const TSourceRect r = ViewRect(view, W, H, k);
  const TBitmap& level = FLevels[k];
  const int64_t levelW = level.Width();
  const int64_t levelH = level.Height();
  TBilinear blend(W, H);
  // A target pixel samples the level at its own top-left corner; it is black
  // where the sample or its right or lower neighbour lies outside the level.
  // Products in 64 bits: c * SW overflows 32 bits for absurd altitudes.
  for (int c = 0; c < W; ++c) {
    const double rx = static_cast<double>(int64_t{c} * r.SW) / W;
    const double fl = std::floor(rx);
    const int64_t x0 = static_cast<int64_t>(fl) + r.L;
    if (x0 >= 0 && x0 <= levelW - 2) {
      blend.SetColumn(c, static_cast<int32_t>(3 * x0), static_cast<int32_t>(3 * x0 + 3), rx - fl);
    }
  }
  for (int row = 0; row < H; ++row) {
    const double ry = static_cast<double>(int64_t{row} * r.SH) / H;
    const double fl = std::floor(ry);
    const int64_t y0 = static_cast<int64_t>(fl) + r.T;
    if (y0 >= 0 && y0 <= levelH - 2) {
      blend.SetRow(row, static_cast<int32_t>(y0), static_cast<int32_t>(std::min(y0 + 1, levelH - 1)), ry - fl);
    }
  }
  blend.Render(level, target, kernel);
}

void TMipMapMap::PaintView(platform::TPaintBox& box, TViewPoint view) const {
  if (IsEmpty() || box.Width() <= 0 || box.Height() <= 0) return;
  // Rendered straight into the box's pixels: the same picture as a temporary
  // bitmap copied over the whole box, without the box-sized copy.
  RenderInto(box.Surface(), view, TBilinear::TKernel::Auto);
  box.Changed(platform::TRect{0, 0, box.Width(), box.Height()});
}

void TMipMapMap::RenderViewToBitmap(TBitmap& target, TViewPoint view, TBilinear::TKernel kernel) const {
  if (IsEmpty()) return;
  RenderInto(target, view, kernel);
}

void TMipMapMap::PaintViewFast(platform::TPaintBox& box, TViewPoint view, bool filter) const {
  const int W = box.Width();
  const int H = box.Height();
  if (W <= 0 || H <= 0) return;
  const int k = LevelFor(view.Altitude, W, H, filter ? 2 : 1);
  const TSourceRect r = ViewRect(view, W, H, k);
  const TBitmap& level = FLevels[k];
  const int64_t levelW = level.Width();
  const int64_t levelH = level.Height();
  box.SetStretchBltMode(filter ? platform::TStretchMode::Halftone : platform::TStretchMode::BlackOnWhite);
  if (r.SW <= 0 || r.SH <= 0) {
    // So close in that the view is less than one level pixel across: the box
    // shows the pixel under the view's centre, or black off the image.
    box.BitBlt(0, 0, W, H, nullptr, 0, 0, platform::TRasterOp::Blackness);
    const double s = static_cast<double>(1 << k);
    const int32_t px = platform::Floor(view.X / s);
    const int32_t py = platform::Floor(view.Y / s);
    if (px >= 0 && px < levelW && py >= 0 && py < levelH) box.StretchBlt(0, 0, W, H, level, px, py, 1, 1);
    return;
  }
  const int64_t L = r.L, T = r.T, SW = r.SW, SH = r.SH;
  // Extents in 64 bits (the products overflow 32 for far-off views), then
  // clamped to the box so a view wholly off the image cannot ask for more.
  const auto clampW = [W](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, W)); };
  const auto clampH = [H](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, H)); };
  const auto black = [&box](int x, int y, int w, int h) {
    box.BitBlt(x, y, w, h, nullptr, 0, 0, platform::TRasterOp::Blackness);
  };
  if (L < 0) black(0, 0, clampW((-L * W) / SW), H);
  if (T < 0) black(0, 0, W, clampH((-T * H) / SH));
  if (levelW < L + SW) {
    const int bw = clampW(((L + SW - levelW) * W) / SW);
    black(W - bw, 0, bw, H);
  }
  if (levelH < T + SH) {
    const int bh = clampH(((T + SH - levelH) * H) / SH);
    black(0, H - bh, W, bh);
  }
  box.StretchBlt(0, 0, W, H, level, r.L, r.T, r.SW, r.SH);
}

int TMipMapMap::OverviewLevel(int width, int height) const {
  int k = 0;
  while (k < LevelCount - 1 && FLevels[k].Width() > 2 * int64_t{width}) ++k;
  while (k < LevelCount - 1 && FLevels[k].Height() > 2 * int64_t{height}) ++k;
  // A box of a pixel or two can reach a level with no pixels at all (a
  // 200 x 100 image has a level 7 of 1 x 0); sample the coarsest level that
  // still has some.
  while (k > 0 && FLevels[k].Empty()) --k;
  return k;
}

void TMipMapMap::PaintOverview(platform::TPaintBox& box, TBilinear::TKernel kernel) const {
  const int W = box.Width();
  const int H = box.Height();
  if (IsEmpty() || W <= 0 || H <= 0) return;
  const TBitmap& level = FLevels[OverviewLevel(W, H)];
  const int64_t levelW = level.Width();
  const int64_t levelH = level.Height();
  TBilinear blend(W, H);
  for (int c = 0; c < W; ++c) {
    const double rx = static_cast<double>(levelW * c) / W;
    const double fl = std::floor(rx);
    const int64_t x0 = static_cast<int64_t>(fl);
    blend.SetColumn(c, static_cast<int32_t>(3 * x0), static_cast<int32_t>(3 * std::min(x0 + 1, levelW - 1)), rx - fl);
  }
  for (int row = 0; row < H; ++row) {
    const double ry = static_cast<double>(levelH * row) / H;
    const double fl = std::floor(ry);
    const int64_t y0 = static_cast<int64_t>(fl);
    blend.SetRow(row, static_cast<int32_t>(y0), static_cast<int32_t>(std::min(y0 + 1, levelH - 1)), ry - fl);
  }
  // Rendered straight into the box's pixels, as PaintView does.
  blend.Render(level, box.Surface(), kernel);
  box.Changed(platform::TRect{0, 0, W, H});
}

platform::TRect TMipMapMap::DrawViewFrame(platform::TPaintBox& box, platform::TRect oldFrame, TViewPoint view,
                                          int mapWidth, int mapHeight) const {
  using platform::Round;
  constexpr uint8_t Red = 255, Green = 0, Blue = 0;
  constexpr int PenWidth = 5;
  // The pen inverts, so drawing the old frame again takes it off.
  box.FrameRectNotXor(oldFrame, Red, Green, Blue, PenWidth);
  const int IW = ImageWidth();
  const int IH = ImageHeight();
  // With no image there is no place for a frame; this one erases as nothing.
  if (IW <= 0 || IH <= 0) return platform::TRect{-1, -1, -1, -1};
  const double OW = box.Width();
  const double OH = box.Height();
  const double A = view.Altitude;
  const double MW = mapWidth;
  const double MH = mapHeight;
  int32_t FW, FH;
  // Left to right as written: the overview's own scale applied to the span
  // of the map box's sides.
  if (mapWidth < mapHeight) {
    FH = Round(OH * A / IH * MH / MW);
    FW = Round(OW * A / IW);
  } else {
    FW = Round(OW * A / IW * MW / MH);
    FH = Round(OH * A / IH);
  }
  const int32_t left = Round(OW * view.X / IW - (FW / 2));
  const int32_t top = Round(OH * view.Y / IH - (FH / 2));
  // Saturated sums: an absurd view must not overflow the rectangle.
  const auto sum = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
  };
  const platform::TRect frame{left, top, sum(left, FW), sum(top, FH)};
  box.FrameRectNotXor(frame, Red, Green, Blue, PenWidth);
  return frame;
}
