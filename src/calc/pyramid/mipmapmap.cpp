#include "calc/pyramid/mipmapmap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "calc/draw/bilinear.h"
#include "calc/decode/imageformats.h"
#include "calc/view/viewmath.h"
#include "calc/decode/jpegrowsource.h"
#include "calc/decode/vipsrowsource.h"
#include "calc/pyramid/levelmemory.h"
#include "platform/errors.h"
#include "platform/fpu.h"
#include "platform/helperthread.h"
#include "platform/processor.h"

using platform::EGliskoError;
using platform::TBitmap;

namespace {

using TLevels = std::array<TBitmap, TMipMapMap::LevelCount>;

std::atomic<uint64_t> GMemoryLimit{0};
std::mutex GCacheMutex;
std::shared_ptr<TPyramidCache> GCache;  // under GCacheMutex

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
  // For tests and small machines: the limit a bigger picture hits.
  if (const char* text = std::getenv("GLISKO_MEMORY_LIMIT_MB"); text && *text) {
    char* end = nullptr;
    const unsigned long long megabytes = std::strtoull(text, &end, 10);
    if (*end == '\0' && text[0] != '-' && megabytes > 0 && megabytes <= (UINT64_MAX >> 20)) return megabytes << 20;
  }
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

std::string NoDiscSpaceMessage(uint64_t width, uint64_t height) {
  return "Not enough memory or disc space to open an image of " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels";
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

// Levels 0 to 7 of layout in memory, pixels as they are there.
TLevels PlaceLevels(const TPyramidLayout& layout, const std::shared_ptr<platform::TMemoryBlock>& memory) {
  TLevels levels;
  for (int k = 0; k < TMipMapMap::LevelCount; ++k) {
    levels[k] = TBitmap(layout.Width[k], layout.Height[k], memory->Data() + layout.Offset[k], memory);
  }
  return levels;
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
  // ready[k] is told the rows of level k that are finished, as they are.
  // populate: back the levels ahead of the decoder (not for levels mapped
  // from a file because they do not fit in memory: that would fill memory
  // with them).
  TLevelBuilder(TLevels& levels, TMipMapMap::TRowsReady& ready, bool populate)
      : FLevels(levels), FReady(ready), FPopulate(populate) {
    const uint64_t bytes = static_cast<uint64_t>(levels[0].Stride()) * static_cast<uint64_t>(levels[0].Height());
    // Small images are done faster than the helper wakes.
    if (bytes >= (uint64_t{32} << 20)) FHelper.emplace([this] { Run(); });
  }
  ~TLevelBuilder() { Stop(); }
  TLevelBuilder(const TLevelBuilder&) = delete;
  TLevelBuilder& operator=(const TLevelBuilder&) = delete;

  // Rows 0 to rows - 1 of level 0 are written.
  void Decoded(int rows) {
    FReady[0].store(rows, std::memory_order_release);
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
    for (int k = 1; k < TMipMapMap::LevelCount; ++k) FReady[k].store(FDone[k], std::memory_order_release);
  }

  void Run() {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    constexpr uintptr_t Chunk = uintptr_t{4} << 20;
    int level = 0;
    uintptr_t next = 0, end = 0;
    bool populating = FPopulate;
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
  TMipMapMap::TRowsReady& FReady;                  // where finished rows are published, owned by the caller
  const bool FPopulate;                            // back the levels' pages ahead of the decoder
  std::array<int, TMipMapMap::LevelCount> FDone{};  // finished rows of each level (level-k rows), under FMutex
  std::mutex FMutex;
  std::atomic<int> FDecoded{0};  // rows of level 0 the decoder has written (level-0 rows)
  std::atomic<bool> FStop{false};
  std::optional<platform::THelperJob> FHelper;  // Run on the helper, while offered; last, so it ends first
};

}  // namespace

TMipMapMap::TMipMapMap() = default;
TMipMapMap::~TMipMapMap() = default;

void TMipMapMap::SetMemoryLimit(uint64_t bytes) { GMemoryLimit = bytes; }

void TMipMapMap::SetPyramidCache(std::shared_ptr<TPyramidCache> cache) {
  std::lock_guard<std::mutex> lock(GCacheMutex);
  GCache = std::move(cache);
}

std::shared_ptr<TPyramidCache> TMipMapMap::PyramidCache() {
  std::lock_guard<std::mutex> lock(GCacheMutex);
  return GCache;
}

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

namespace {

// Tells the level builder about the rows a source writes.
class TBuildSink : public IRowSink {
 public:
  TBuildSink(TLevelBuilder& builder, const std::atomic<bool>* cancel) : FBuilder(builder), FCancel(cancel) {}
  void RowsWritten(int rows) override { FBuilder.Decoded(rows); }
  bool Cancelled() const override { return FCancel && FCancel->load(std::memory_order_relaxed); }

 private:
  TLevelBuilder& FBuilder;
  const std::atomic<bool>* FCancel;  // set by whoever cancels the load; may be null
};

}  // namespace

bool TMipMapMap::Build(TRowSource& source, const std::atomic<bool>* cancel) {
  // A pyramid kept from an earlier decode of the same file is mapped instead.
  const std::shared_ptr<TPyramidCache> cache = PyramidCache();
  const std::string path = source.FilePath();
  std::optional<TImageIdentity> image;
  if (cache && !path.empty()) {
    image = TImageIdentity::Of(path);
    if (const auto kept = cache->Find(*image)) {
      FLevels = PlaceLevels(kept->Layout, kept->Memory);
      MarkBuilt();
      return true;
    }
  }
  const TImageHeader header = source.ReadHeader();
  const int width = std::max(header.Width, 0);
  const int height = std::max(header.Height, 0);
  // Check the claimed size before anything image-sized is allocated. Levels
  // that do not fit in memory can live in a file of the cache's folder; the
  // decoder's own memory cannot.
  const uint64_t limit = MemoryLimit();
  const uint64_t pyramid = PyramidBytes(width, height);
  const bool fits = pyramid + header.DecoderBytes <= limit;
  if (header.DecoderBytes > limit || (!fits && !cache)) {
    throw EGliskoError(TooLargeMessage(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
  }
  if (cancel && cancel->load()) return false;
  const TPyramidLayout layout = TPyramidLayout::For(width, height);
  // Dropped without its Commit on a cancel or an error: no file is left.
  const std::unique_ptr<TPyramidCache::TBacking> backing =
      cache ? cache->Prepare(image ? &*image : nullptr, layout, fits) : nullptr;
  if (!fits && !backing) {
    throw EGliskoError(NoDiscSpaceMessage(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
  }
  std::shared_ptr<TLevelBlock> block;
  FLevels = backing ? PlaceLevels(layout, backing->Memory()) : TLevelBlock::Allocate(width, height, block);
  FAllocated.store(true, std::memory_order_release);
  // Stopped and joined before the levels can be dropped, on every path.
  TLevelBuilder builder(FLevels, FReady, fits);
  TBuildSink sink(builder, cancel);
  source.ReadRows(FLevels[0], limit - (backing ? 0 : pyramid), sink);
  if (sink.Cancelled()) return false;
  builder.Finish();
  MarkBuilt();
  if (backing) {
    backing->Commit();
  } else {
    block->KeepWhenReleased();
  }
  return true;
}

void TMipMapMap::Swap(TMipMapMap& other) {
  FLevels.swap(other.FLevels);
  for (int k = 0; k < LevelCount; ++k) {
    const int mine = FReady[k].load();
    FReady[k].store(other.FReady[k].load());
    other.FReady[k].store(mine);
  }
  const bool allocated = FAllocated.load();
  FAllocated.store(other.FAllocated.load());
  other.FAllocated.store(allocated);
}

void TMipMapMap::MarkBuilt() {
  for (int k = 0; k < LevelCount; ++k) FReady[k].store(FLevels[k].Height(), std::memory_order_release);
  FAllocated.store(true, std::memory_order_release);
}

void TMipMapMap::LoadFrom(TRowSource& source) {
  // Built aside, so that a failure leaves this pyramid as it was.
  TMipMapMap fresh;
  fresh.Build(source);
  Swap(fresh);
}

void TMipMapMap::LoadFromJPEG(const std::string& path) {
  TJpegRowSource source(path);
  LoadFrom(source);
}

void TMipMapMap::LoadFromJPEG(const uint8_t* data, size_t size) {
  TJpegRowSource source(data, size);
  LoadFrom(source);
}

void TMipMapMap::LoadFromVips(const std::string& path) {
  TVipsRowSource source(path);
  LoadFrom(source);
}

void TMipMapMap::LoadFromVips(const uint8_t* data, size_t size) {
  TVipsRowSource source(data, size);
  LoadFrom(source);
}

void TMipMapMap::LoadFromFile(const std::string& path) {
  LoadFrom(*ImageRowSource(path));
}

void TMipMapMap::LoadFromBitmap(TBitmap level0) {
  if (PyramidBytes(level0.Width(), level0.Height()) > MemoryLimit()) {
    throw EGliskoError(TooLargeMessage(static_cast<uint64_t>(level0.Width()), static_cast<uint64_t>(level0.Height())));
  }
  TMipMapMap fresh;
  fresh.FLevels[0] = std::move(level0);
  fresh.BuildLevels();
  fresh.MarkBuilt();
  Swap(fresh);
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
  // deriving one from another rounded one would shift the picture by a pixel
  // (the exactness rules are in platform/fpu.h).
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
  const int64_t ready = RowsReady(k);
  TBilinear blend(W, H);
  // A target pixel samples the level at its own top-left corner; it is black
  // where the sample or its right or lower neighbour lies outside the level
  // (or in rows not built yet: ready is the level's height once complete).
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
    if (y0 >= 0 && y0 + 1 < ready) {
      blend.SetRow(row, static_cast<int32_t>(y0), static_cast<int32_t>(y0 + 1), ry - fl);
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
  const int k = OverviewLevel(W, H);
  const TBitmap& level = FLevels[k];
  const int64_t levelW = level.Width();
  const int64_t levelH = level.Height();
  // Rows not built yet stay black (all rows, once complete).
  const int64_t ready = RowsReady(k);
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
    const int64_t y1 = std::min(y0 + 1, levelH - 1);
    if (y1 < ready) blend.SetRow(row, static_cast<int32_t>(y0), static_cast<int32_t>(y1), ry - fl);
  }
  // Rendered straight into the box's pixels, as PaintView does.
  blend.Render(level, box.Surface(), kernel);
  box.Changed(platform::TRect{0, 0, W, H});
}

platform::TRect TMipMapMap::DrawViewFrame(platform::TPaintBox& box, platform::TRect oldFrame, TViewPoint view,
                                          int mapWidth, int mapHeight) const {
  constexpr uint8_t Red = 255, Green = 0, Blue = 0;
  constexpr int PenWidth = 5;
  // The pen inverts, so drawing the old frame again takes it off.
  box.FrameRectNotXor(oldFrame, Red, Green, Blue, PenWidth);
  const platform::TRect frame =
      OverviewFrame(view, ImageWidth(), ImageHeight(), box.Width(), box.Height(), mapWidth, mapHeight);
  // With no image there is no place for a frame; that one erases as nothing.
  if (ImageWidth() > 0 && ImageHeight() > 0) box.FrameRectNotXor(frame, Red, Green, Blue, PenWidth);
  return frame;
}
