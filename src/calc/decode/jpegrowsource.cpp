#include "calc/decode/jpegrowsource.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>

#include "calc/decode/jpegentropywalker.h"
#include "calc/decode/jpegidct.h"
#include "platform/errors.h"
#include "platform/memoryblock.h"
#include "platform/messagename.h"
#include "platform/regularfile.h"

using platform::EGliskoError;
using platform::TBitmap;

namespace {

// libjpeg reports errors through a callback that must not return. It jumps
// back with longjmp to the setjmp in the function that called the decoder, so
// the functions below that call libjpeg hold no objects with destructors of
// their own: everything they fill is owned by their callers.

struct TJpegError {
  jpeg_error_mgr Manager;  // first, so libjpeg's pointer to it is a pointer to this
  std::jmp_buf Jump;
  int Code = 0;            // the decoder's message code of the error
  bool Cancelled = false;  // the jump was the load's cancellation, not an error
  char Reason[JMSG_LENGTH_MAX] = {};  // the decoder's own words for the error
  int Warning = 0;         // the decoder's message code of its first warning (damaged data), 0 for none
  JDIMENSION WarningRow = 0;  // rows delivered when it came
  char WarningReason[JMSG_LENGTH_MAX] = {};  // the decoder's own words for it
};

extern "C" void JpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  error->Code = info->err->msg_code;
  info->err->format_message(info, error->Reason);
  std::longjmp(error->Jump, 1);
}

// Warnings (a truncated or slightly damaged file) do not stop the decode:
// the image is taken as far as the decoder delivers it, and the first
// warning is noted to tell the person.
extern "C" void JpegEmitMessage(j_common_ptr info, int level) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  if (level >= 0 || error->Warning != 0) return;
  error->Warning = info->err->msg_code;
  error->WarningRow = info->is_decompressor ? reinterpret_cast<j_decompress_ptr>(info)->output_scanline : 0;
  info->err->format_message(info, error->WarningReason);
}
extern "C" void JpegOutputMessage(j_common_ptr) {}

// The decoder calls this during long passes too (a progressive file is read
// whole inside jpeg_start_decompress), so a cancelled load stops there
// rather than after the whole file.
struct TJpegProgress {
  jpeg_progress_mgr Manager;  // first, as for the error manager
  IRowSink* Sink = nullptr;                   // asked on the loading thread
  const std::atomic<bool>* Stop = nullptr;     // asked on the lower band's thread
};

extern "C" void JpegProgress(j_common_ptr info) {
  auto* progress = reinterpret_cast<TJpegProgress*>(info->progress);
  if ((progress->Sink && progress->Sink->Cancelled()) || (progress->Stop && progress->Stop->load())) {
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    error->Cancelled = true;
    std::longjmp(error->Jump, 1);
  }
}

bool IsFourChannel(J_COLOR_SPACE space) { return space == JCS_CMYK || space == JCS_YCCK; }

// The compressed bytes read at any offset, so that the lower band reads the
// same file or memory as the upper one without sharing its position.
struct TJpegBytes {
  int Fd = -1;                     // the file's descriptor, not owned; -1 for memory
  const uint8_t* Data = nullptr;   // bytes in memory, not owned
  uint64_t Size = 0;               // bytes

  // Up to n bytes from offset; fewer at the end, or on a read error.
  size_t Read(uint64_t offset, uint8_t* out, size_t n) const {
    if (offset >= Size) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, Size - offset));
    if (Fd < 0) {
      std::memcpy(out, Data + offset, n);
      return n;
    }
    size_t done = 0;
    while (done < n) {
      const ssize_t got = pread(Fd, out + done, n - done, static_cast<off_t>(offset + done));
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }
};

// libjpeg's source for every decode: optionally a header held here, then
// the bytes from an offset to the end; restart markers are numbered as the
// whole file numbers them when a lower band starts at one of them. A file
// that is read rather than mapped is read in large pieces: libjpeg's Huffman
// decoder takes its fast path only while a few kilobytes are buffered, which
// its own 4 KiB file source rarely allows.
struct TJpegSource {
  jpeg_source_mgr Manager;                // first, so libjpeg's pointer to it is a pointer to this
  const std::vector<uint8_t>* Head = nullptr;  // header bytes given first; null or empty for none
  const TJpegBytes* Bytes = nullptr;      // then these, from Offset on
  uint64_t Offset = 0;                    // next byte of Bytes to give
  bool HeadGiven = false;
  bool AnyGiven = false;                  // a byte was given: an empty file is an error, not a short one
  std::vector<uint8_t> Buffer;            // a file's bytes read so far; sized at the first read
};

extern "C" void JpegSourceInit(j_decompress_ptr) {}
extern "C" void JpegSourceTerm(j_decompress_ptr) {}

extern "C" boolean JpegSourceFill(j_decompress_ptr info) {
  auto* source = reinterpret_cast<TJpegSource*>(info->src);
  if (!source->HeadGiven) {
    source->HeadGiven = true;
    if (source->Head && !source->Head->empty()) {
      source->Manager.next_input_byte = source->Head->data();
      source->Manager.bytes_in_buffer = source->Head->size();
      source->AnyGiven = true;
      return TRUE;
    }
  }
  const TJpegBytes& bytes = *source->Bytes;
  size_t got = 0;
  if (bytes.Fd < 0 && source->Offset < bytes.Size) {
    source->Manager.next_input_byte = bytes.Data + source->Offset;
    got = static_cast<size_t>(bytes.Size - source->Offset);
  } else {
    if (source->Buffer.empty()) source->Buffer.resize(size_t{256} << 10);
    got = bytes.Read(source->Offset, source->Buffer.data(), source->Buffer.size());
    source->Manager.next_input_byte = source->Buffer.data();
  }
  source->Offset += got;
  source->Manager.bytes_in_buffer = got;
  if (got > 0) {
    source->AnyGiven = true;
    return TRUE;
  }
  // As libjpeg's own sources do at the end of the data: an empty file is an
  // error; else a warning and an end-of-image marker.
  if (!source->AnyGiven) ERREXIT(info, JERR_INPUT_EMPTY);
  static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
  WARNMS(info, JWRN_JPEG_EOF);
  source->Manager.next_input_byte = kEnd;
  source->Manager.bytes_in_buffer = 2;
  return TRUE;
}

extern "C" void JpegSourceSkip(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<TJpegSource*>(info->src);
  if (count <= 0) return;
  while (count > static_cast<long>(source->Manager.bytes_in_buffer)) {
    count -= static_cast<long>(source->Manager.bytes_in_buffer);
    JpegSourceFill(info);
  }
  source->Manager.next_input_byte += count;
  source->Manager.bytes_in_buffer -= static_cast<size_t>(count);
}

void InstallJpegSource(jpeg_decompress_struct& info, TJpegSource& source) {
  source.Manager.init_source = JpegSourceInit;
  source.Manager.fill_input_buffer = JpegSourceFill;
  source.Manager.skip_input_data = JpegSourceSkip;
  source.Manager.resync_to_restart = jpeg_resync_to_restart;
  source.Manager.term_source = JpegSourceTerm;
  source.Manager.next_input_byte = nullptr;
  source.Manager.bytes_in_buffer = 0;
  info.src = &source.Manager;
}

// Reads the header from the source set up and sets the decoding parameters.
void ReadHeaderAndSetUp(jpeg_decompress_struct& info) {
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

// Starts the decoder: every band and share of a decode, and a single
// decode, transform their blocks with the same kernel, libjpeg's or the
// wide one that gives its bytes.
void StartDecompress(jpeg_decompress_struct& info) {
  jpeg_start_decompress(&info);
  TJpegIdct::UseWide(&info);
}

// False on a decoder error.
bool ReadHeaderGuarded(jpeg_decompress_struct& info, TJpegError& error) {
  if (setjmp(error.Jump)) return false;
  ReadHeaderAndSetUp(info);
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

// Decodes rows from the decoder's next one into target, the decoder's row r
// going to target row r + offset, until target row end or the end of the
// image, and tells sink after each batch (in target rows). Returns the target
// row reached. cmyk is a buffer of rowsAtOnce rows of 4 * width bytes for
// four-channel files, else unused.
__attribute__((noinline)) int ReadRowsUnguarded(jpeg_decompress_struct& info, TBitmap& target, int offset, int end,
                                                IRowSink& sink, uint8_t* cmyk, int rowsAtOnce) {
  const int width = target.Width();
  const bool fourChannel = info.out_color_space == JCS_CMYK;
  const bool inverted = info.saw_Adobe_marker;
  end = std::min(end, static_cast<int>(info.output_height) + offset);
  int reached = static_cast<int>(info.output_scanline) + offset;
  JSAMPROW rows[16];
  rowsAtOnce = std::clamp(rowsAtOnce, 1, 16);
  while (reached < end) {
    if (sink.Cancelled()) break;
    const int count = std::min(rowsAtOnce, end - reached);
    for (int i = 0; i < count; ++i) {
      rows[i] = fourChannel ? cmyk + static_cast<size_t>(i) * width * 4 : target.ScanLine(reached + i);
    }
    const int got = static_cast<int>(jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count)));
    if (got <= 0) break;  // our sources never suspend; do not spin if one ever did
    if (fourChannel) {
      for (int i = 0; i < got; ++i) CmykRowToBgr(rows[i], target.ScanLine(reached + i), width, inverted);
    }
    reached += got;
    sink.RowsWritten(reached);
  }
  return reached;
}

// Rows from `from` on that the decoder never delivered are black rather than
// undefined.
void BlackFrom(TBitmap& level0, int from, IRowSink& sink) {
  const int height = level0.Height();
  for (int y = from; y < height; ++y) std::memset(level0.ScanLine(y), 0, static_cast<size_t>(level0.Width()) * 3);
  if (from < height) sink.RowsWritten(height);
}

// Decodes every row into level0 and tells sink as they arrive, so the other
// levels are built while the image is still in the cache.
__attribute__((noinline)) void DecodeRowsUnguarded(jpeg_decompress_struct& info, TBitmap& level0, IRowSink& sink,
                                                    uint8_t* cmyk, int rowsAtOnce) {
  StartDecompress(info);
  const int decoded = ReadRowsUnguarded(info, level0, 0, level0.Height(), sink, cmyk, rowsAtOnce);
  if (sink.Cancelled()) return;
  BlackFrom(level0, decoded, sink);
  jpeg_finish_decompress(&info);
}

// The setjmp lives in a function of its own with no locals, so nothing the
// jump skips over needs a destructor or might be clobbered.
bool DecodeRows(jpeg_decompress_struct& info, TJpegError& error, TBitmap& level0, IRowSink& sink, uint8_t* cmyk,
                int rowsAtOnce) {
  if (setjmp(error.Jump)) return false;
  DecodeRowsUnguarded(info, level0, sink, cmyk, rowsAtOnce);
  return true;
}

// The upper band going on alone below the seam, as a single decode would.
bool DecodeRestAlone(jpeg_decompress_struct& info, TJpegError& error, TBitmap& level0, IRowSink& sink) {
  if (setjmp(error.Jump)) return false;
  const int decoded = ReadRowsUnguarded(info, level0, 0, level0.Height(), sink, nullptr, info.rec_outbuf_height);
  if (sink.Cancelled()) return true;
  BlackFrom(level0, decoded, sink);
  jpeg_finish_decompress(&info);
  return true;
}

// Where the header ends and the frame's height is written.
struct THeaderPlaces {
  uint64_t ScanData = 0;    // first byte after the start-of-scan segment; 0: not found
  uint64_t FrameHeight = 0;  // first of the two bytes of the frame's height
};

// Walks the markers before the first scan.
THeaderPlaces FindHeaderPlaces(const TJpegBytes& bytes) {
  THeaderPlaces places;
  uint8_t b[4];
  if (bytes.Read(0, b, 2) != 2 || b[0] != 0xFF || b[1] != 0xD8) return {};
  uint64_t pos = 2;
  for (;;) {
    if (bytes.Read(pos, b, 1) != 1 || b[0] != 0xFF) return {};
    while (bytes.Read(pos, b, 1) == 1 && b[0] == 0xFF) ++pos;  // fill bytes before the marker code
    const uint8_t marker = b[0];
    ++pos;
    if (bytes.Read(pos, b, 2) != 2) return {};
    const uint64_t length = (uint64_t{b[0]} << 8) | b[1];
    if (length < 2) return {};
    if (marker == 0xC0 || marker == 0xC1) places.FrameHeight = pos + 3;  // baseline or extended, Huffman
    if (marker == 0xDA) {  // start of scan
      places.ScanData = pos + length;
      return places.FrameHeight ? places : THeaderPlaces{};
    }
    pos += length;
  }
}

// The offset just past the index-th restart marker (counted from 1) of a
// scan, looking from offset from, where counted markers of the scan lie
// before (from is then just past the last of them, or the scan's data
// begins there); 0 when the markers before it are not all there, numbered
// in turn, with nothing but entropy-coded data between them (a damaged
// file), or when stop is set.
uint64_t FindRestartMarker(const TJpegBytes& bytes, uint64_t from, uint64_t counted, uint64_t index,
                           const std::atomic<bool>& stop) {
  // Bytes in memory are looked at where they are; a file's are read a
  // megabyte at a time.
  std::vector<uint8_t> buffer(bytes.Fd < 0 ? 0 : size_t{1} << 20);
  uint64_t count = counted;
  if (count >= index) return 0;
  uint64_t pos = from;
  for (;;) {
    if (stop.load()) return 0;
    const uint8_t* chunk = buffer.data();
    size_t got = 0;
    if (bytes.Fd < 0) {
      if (pos >= bytes.Size) return 0;
      chunk = bytes.Data + pos;
      got = static_cast<size_t>(std::min<uint64_t>(bytes.Size - pos, uint64_t{4} << 20));
    } else {
      got = bytes.Read(pos, buffer.data(), buffer.size());
    }
    if (got < 2) return 0;
    // A 0xFF in the last byte is looked at again with its follower.
    size_t i = 0;
    while (const void* hit = std::memchr(chunk + i, 0xFF, got - 1 - i)) {
      const size_t j = static_cast<size_t>(static_cast<const uint8_t*>(hit) - chunk);
      const uint8_t code = chunk[j + 1];
      i = j + 1;
      if (code == 0x00 || code == 0xFF) continue;  // a stuffed data byte, or fill before a marker
      if (code < JPEG_RST0 || code > JPEG_RST0 + 7 || code - JPEG_RST0 != static_cast<int>(count & 7)) return 0;
      if (++count == index) return pos + j + 2;
      i = j + 2;
      if (i >= got - 1) break;
    }
    pos += std::max(i, got - 1);
  }
}

// libjpeg's iMCU row in output rows: the unit in which the lower band skips
// and restarts.
int RowGroup(const jpeg_decompress_struct& info) { return info.max_v_samp_factor * info.min_DCT_scaled_size; }

}  // namespace

// Owns a decompressor from creation to destruction.
struct TJpegDecoder {
  TJpegDecoder() {
    Info.err = jpeg_std_error(&Error.Manager);
    Error.Manager.error_exit = JpegErrorExit;
    Error.Manager.emit_message = JpegEmitMessage;
    Error.Manager.output_message = JpegOutputMessage;
    jpeg_create_decompress(&Info);
    Progress.Manager.progress_monitor = JpegProgress;
    Info.progress = &Progress.Manager;
  }
  ~TJpegDecoder() { jpeg_destroy_decompress(&Info); }
  TJpegDecoder(const TJpegDecoder&) = delete;
  TJpegDecoder& operator=(const TJpegDecoder&) = delete;

  // The message is the decoder's code as it always was; the file's name and
  // the decoder's reason go into the detail.
  [[noreturn]] void Fail(const std::string& name) const {
    const std::string reason = Error.Reason;
    throw EGliskoError(platform::FormatMessage("JPEG error #%d", Error.Code), name.empty() ? reason : name + "\n" + reason);
  }

  jpeg_decompress_struct Info{};
  TJpegError Error;
  TJpegBytes Bytes;     // what Source reads
  TJpegSource Source;
  TJpegProgress Progress;
};

namespace {

// Where a band stops when the band that ended first takes over the far
// part of its rows, as a share (see TLowerBand::Share). The band asks
// before each stretch of rows how far it may go, so a cut never falls on
// rows it is decoding.
class TCut {
 public:
  static constexpr int Stretch = 128;  // rows a band decodes without asking again
  static constexpr int None = INT_MAX;

  // The row the band may decode to from reached, at most end.
  int Next(int reached, int end) {
    std::lock_guard<std::mutex> lock(FMutex);
    FAsked = std::max(reached, std::min({end, FAt, reached + Stretch}));
    return FAsked;
  }
  // Cuts a band that ends at end, when it has at least rows rows left that
  // it has not asked for yet, so that it ends with a share of the rest
  // whose thread decodes speed times as fast and whose start costs as much
  // as start rows; on an iMCU row (group rows). The row cut at, or None.
  int Share(int end, int group, int rows, double speed, int start) {
    std::lock_guard<std::mutex> lock(FMutex);
    const int left = end - FAsked;
    if (FAt != None || left < rows) return None;
    const int keep = static_cast<int>((left + start) / (1 + speed));
    const int at = (FAsked + keep) / group * group;
    if (at <= FAsked || at >= end) return None;
    FAt = at;
    return at;
  }
  // Cuts the band at row from the start (for tests).
  void Set(int row) {
    std::lock_guard<std::mutex> lock(FMutex);
    FAt = row;
  }
  // The band goes on to its end after all.
  void Lift() { Set(None); }
  int Row() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FAt;
  }

 private:
  std::mutex FMutex;
  int FAsked = 0;   // row the band may decode to without asking again
  int FAt = None;  // row where the band stops
};

// The lower band of a decode in two, on a thread of its own, which creates,
// uses and destroys its decompressor. It talks to the upper band (the
// loading thread) only through the atomics and the check rows here, and
// tells the load's sink its rows itself.
//
// The same decodes a share: the far part of one band's rows, taken over by
// the thread of the band that ended first, from the restart marker above
// its first row (two cores are seldom equally fast for long: other
// programs, and on a virtual machine other guests, take their turns). A
// share tells no one its rows: the band it was cut from checks the rows
// above the cut as the share decoded them against its own, and tells them
// as its own if they agree, or decodes them itself if not.
struct TLowerBand {
  enum TState { Running, Checked, Done, Failed };

  // Set before the thread starts.
  TJpegBytes Bytes;                  // the file's bytes, as the upper band reads them
  TBitmap* Level0 = nullptr;         // where the band writes rows Seam onwards
  long MemoryLimit = 0;              // the decompressor's own memory, bytes
  int Group = 8;                     // iMCU row, output rows
  unsigned RestartInterval = 0;      // MCUs; 0: start from the top and skip
  unsigned McusPerGroup = 0;         // MCUs in an iMCU row
  bool Walkable = false;             // the band may walk the coded data to its seam, by Layout
  TJpegEntropyWalker::TLayout Layout;
  int SkipRows = 8;                  // rows one skip covers at most: whole iMCU rows
  // The band chooses its seam as it skips, among the multiples of 128 from
  // Floor's first value on; else the seam is set before the thread starts.
  bool ChoosesSeam = false;
  TBitmap Check;                     // level-0 rows CheckFirst onwards as the band decoded them; Group rows, or fewer above row Group
  IRowSink* Load = nullptr;          // the load's sink, told the band's rows of level 0 from the band's thread; null for a share
  int Last = 0;                      // the band decodes level-0 rows up to Last - 1
  // A share begins only at a restart marker, which it looks for from the
  // one FromIndex (0: the scan's start) that ends at FromOffset, or at a
  // place the lower band's walk passed.
  bool IsShare = false;
  uint64_t FromIndex = 0;
  uint64_t FromOffset = 0;
  // Where each iMCU row begins, as far as the band walked (for a share:
  // the lower band's).
  std::vector<TJpegEntropyWalker::TPlace> Places;
  const std::vector<TJpegEntropyWalker::TPlace>* WalkedPlaces = &Places;
  const IRowSink* Watch = nullptr;   // a share on the loading thread stops when this load is cancelled
  // The share that the band's thread may decode once the band is done, of
  // the upper band's rows (from a marker or a place walked); or the loading
  // thread, once the upper band is done, of this band's rows (from a marker
  // only: the walk went no further than the band's start). One at most per
  // decode, taken by Shared.
  TLowerBand* Share = nullptr;
  std::atomic<bool> Shared{false};
  int ShareRows = INT_MAX;           // rows the other band must have left for a share to pay
  TCut Cut;                          // where this band stops, for a share of its rows
  TCut UpperCut;                     // where the upper band stops, for a share of its rows
  // When each band began its own rows, for their speeds.
  std::chrono::steady_clock::time_point UpperBegan;
  std::atomic<std::chrono::steady_clock::time_point> Began{};

  // The seam, once set, with the band's first row to check: a multiple of
  // 128, so that no level's halving straddles it. 0 until chosen; -1 when
  // the split was given up before.
  std::atomic<int> Seam{0};
  int CheckFirst = 0;                 // level-0 row; set with Seam
  // The seam is not above this row: the upper band may decode the rows above
  // it before the seam is chosen.
  std::atomic<int> Floor{0};
  std::atomic<int> UpperRows{0};      // level-0 rows the upper band has decoded
  bool Restarted = false;             // the band began at a restart marker
  uint64_t MarkerIndex = 0;           // which marker of the scan, counted from 1, when Restarted
  uint64_t MarkerEnd = 0;             // and the offset just past it
  bool TookShare = false;             // the band was cut, and the share's rows are its own
  bool Walked = false;                // the band began where the walk took it
  int StartRow = 0;                   // level-0 row of the band decoder's first row
  TJpegError Warning;                 // the band decoder's first warning (Warning, WarningRow, WarningReason)
  std::atomic<int> End{0};            // level-0 rows Seam to End - 1 are written
  std::atomic<int> Told{0};           // level-0 row: the load was told the rows from Seam up to here
  std::atomic<int> State{Running};
  // Set by the upper band.
  std::atomic<bool> Stop{false};      // end as soon as possible

  std::mutex Mutex;                   // for waking whoever waits for the state
  std::condition_variable Changed;
  std::thread Thread;

  void SetState(TState state) {
    std::lock_guard<std::mutex> lock(Mutex);
    State.store(state);
    Changed.notify_all();
  }
  // Waits until the state reaches state; false, at once, when stopped()
  // says so first.
  template <class TStopped>
  bool WaitFor(TState state, TStopped stopped) {
    std::unique_lock<std::mutex> lock(Mutex);
    while (State.load() < state) {
      if (stopped()) return false;
      Changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
  }

  // Sets the seam unless the split was given up; CheckFirst is read only
  // by whoever sees the seam set.
  bool SetSeam(int seam) {
    CheckFirst = std::max(0, seam - Group);
    End.store(seam);
    int none = 0;
    return Seam.compare_exchange_strong(none, seam);
  }
  // Gives the split up unless the seam was set; true when it is given up.
  bool GiveUp() {
    int none = 0;
    return Seam.compare_exchange_strong(none, -1) || Seam.load() < 0;
  }

  void Run() noexcept;
  // Sets up this band as a share of the rows first to last - 1 of a decode
  // whose lower band is like.
  void BeginShare(const TLowerBand& like, int first, int last);
  // Of the upper band's rows, once this band is done: cuts the upper band
  // and decodes the share.
  void ShareUpper();
  // Where to cut a band for a share: it has decoded rows rows since began
  // and ends at end, and the thread that takes the share decoded done rows
  // since its band began.
  int ShareRow(TCut& cut, int rows, std::chrono::steady_clock::time_point began, int end, int done,
               std::chrono::steady_clock::time_point doneBegan) const;
  // Ways to begin the band's source below the top; false where the band
  // begins at the top instead.
  bool StartAtRestartMarker(std::vector<uint8_t>& head, TJpegSource& source, int& startRow);
  bool StartByWalking(std::vector<uint8_t>& head, TJpegSource& source, int& startRow, bool& choose);
  bool StartAtPlace(std::vector<uint8_t>& head, TJpegSource& source, int& startRow);
  // The file's header, its frame cut to the rows from startRow down.
  void CopyHeader(const THeaderPlaces& places, int startRow, std::vector<uint8_t>& head) const;
  // Stops the band and waits for its thread.
  void Join() {
    Stop.store(true);
    if (Thread.joinable()) Thread.join();
  }
};

// What the lower band's rows tell: its end, and the rows to the load, when
// publish is set.
class TBandSink : public IRowSink {
 public:
  TBandSink(TLowerBand& band, bool publish) : FBand(band), FPublish(publish) {}
  void RowsWritten(int rows) override {
    if (!FPublish) return;
    FBand.End.store(rows, std::memory_order_release);
    if (FBand.Load) {
      FBand.Load->LowerRowsWritten(FBand.Seam.load(), rows);
      FBand.Told.store(rows);
    }
  }
  bool Cancelled() const override { return FBand.Stop.load() || (FBand.Watch && FBand.Watch->Cancelled()); }

 private:
  TLowerBand& FBand;
  bool FPublish;  // rows of level 0 rather than the check rows
};

bool CheckRowsAgree(const TLowerBand& band, const TBitmap& level0);

// Waits until the share has ended; true when it decoded its rows and its
// check rows agree with the band's own rows above the cut. False at once
// when stopped() says so.
template <class TStopped>
bool ShareAgrees(TLowerBand& share, const TBitmap& level0, TStopped stopped) {
  return share.WaitFor(TLowerBand::Done, stopped) && share.State.load() == TLowerBand::Done &&
         CheckRowsAgree(share, level0);
}

// Goes from the top to the rows above the seam, choosing the seam on the
// way so that both bands end together: the seam is the first candidate that
// lies at least as far below the upper band's row as the image's end lies
// below it, since from there the two have as many rows left to decode. A
// candidate the upper band's progress has ruled out stays ruled out, since
// its rows only grow, so the band goes straight past them. advance(rows)
// passes over whole iMCU rows, so that the rows after them stay exact; at
// counts the rows passed. False when the split is given up, or advance fails.
template <class TAdvance>
bool ChooseSeamAdvancing(TLowerBand& band, int& at, TAdvance advance) {
  const int height = band.Level0->Height();
  for (int seam = band.Floor.load();;) {
    // The first multiple of 128 where 2 * seam >= height + the upper band's rows.
    const int reach = (height + band.UpperRows.load() + 1) / 2;
    seam = std::max(seam, (reach + 127) / 128 * 128);
    if (seam >= height) break;
    band.Floor.store(seam);
    if (at < seam - band.Group) {
      if (band.Stop.load()) return false;
      const int rows = std::min(band.SkipRows, seam - band.Group - at);
      if (!advance(rows)) return false;
      at += rows;
      continue;
    }
    return band.SetSeam(seam);
  }
  band.GiveUp();
  return false;
}

// Decodes the lower band from a header already set up: reaches the rows
// above the seam (skipping what lies before them), decodes them into the
// check rows, then every row from the seam down. startRow is the level-0 row
// of the decoder's first row. False when the band must be given up.
__attribute__((noinline)) bool DecodeLowerUnguarded(jpeg_decompress_struct& info, TLowerBand& band, int startRow,
                                                     bool choose) {
  ReadHeaderAndSetUp(info);
  const int height = band.Level0->Height();
  if (static_cast<int>(info.output_width) != band.Level0->Width() ||
      static_cast<int>(info.output_height) != height - startRow || info.output_components != 3) {
    return false;
  }
  StartDecompress(info);
  // A band begun past a restart marker meets the markers numbered as the
  // whole file numbers them: the decoder must expect the same numbers, or
  // a damaged marker below would be taken otherwise than a single decode
  // takes it (libjpeg compares each marker with the number it expects
  // before it asks the source to resynchronise).
  if (band.Restarted) info.marker->next_restart_num = static_cast<int>(band.MarkerIndex & 7);
  int skipped = 0;
  const auto skipRows = [&info](int rows) {
    jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(rows));
    return true;
  };
  if (choose && !ChooseSeamAdvancing(band, skipped, skipRows)) return false;
  const int seam = band.Seam.load();
  const int checkRows = seam - band.CheckFirst;
  int skip = band.CheckFirst - static_cast<int>(info.output_scanline) - startRow;
  // Whole iMCU rows at a time, so that the skipped rows stay exact.
  while (skip > 0) {
    if (band.Stop.load()) return false;
    const int rows = std::min(skip, band.SkipRows);
    jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(rows));
    skip -= rows;
  }
  TBandSink checkSink(band, false);
  if (ReadRowsUnguarded(info, band.Check, -(band.CheckFirst - startRow), checkRows, checkSink, nullptr,
                        info.rec_outbuf_height) < checkRows) {
    return false;
  }
  band.Began.store(std::chrono::steady_clock::now());
  band.SetState(TLowerBand::Checked);
  TBandSink sink(band, true);
  int reached = seam;
  for (;;) {
    const int to = band.Cut.Next(reached, band.Last);
    if (to > reached) {
      reached = ReadRowsUnguarded(info, *band.Level0, startRow, to, sink, nullptr, info.rec_outbuf_height);
      if (reached < to) return false;
      continue;
    }
    if (reached >= band.Last) break;
    // Cut: the loading thread decodes the rest as a share.
    if (ShareAgrees(*band.Share, *band.Level0, [&band] { return band.Stop.load(); })) {
      band.TookShare = true;
      jpeg_abort_decompress(&info);
      return true;
    }
    if (band.Stop.load()) return false;
    band.Cut.Lift();
  }
  if (band.Last == height) {
    jpeg_finish_decompress(&info);
  } else {
    jpeg_abort_decompress(&info);
  }
  return true;
}

bool DecodeLower(jpeg_decompress_struct& info, TJpegError& error, TLowerBand& band, int startRow, bool choose) {
  if (setjmp(error.Jump)) return false;
  return DecodeLowerUnguarded(info, band, startRow, choose);
}

void TLowerBand::CopyHeader(const THeaderPlaces& places, int startRow, std::vector<uint8_t>& head) const {
  head.resize(static_cast<size_t>(places.ScanData));
  Bytes.Read(0, head.data(), head.size());
  const int frame = Level0->Height() - startRow;
  head[places.FrameHeight] = static_cast<uint8_t>(frame >> 8);
  head[places.FrameHeight + 1] = static_cast<uint8_t>(frame & 0xFF);
}

// From the last restart marker at least one iMCU row above the check rows,
// when the file has one there: the rows above it need no decoding.
bool TLowerBand::StartAtRestartMarker(std::vector<uint8_t>& head, TJpegSource& source, int& startRow) {
  int row = CheckFirst / Group;
  while (row > 0 && (uint64_t{McusPerGroup} * static_cast<unsigned>(row)) % RestartInterval != 0) --row;
  if (row == 0) return false;
  const THeaderPlaces places = FindHeaderPlaces(Bytes);
  const uint64_t index = uint64_t{McusPerGroup} * static_cast<unsigned>(row) / RestartInterval;
  if (places.ScanData == 0) return false;
  const bool after = FromIndex > 0 && FromIndex < index;
  const uint64_t marker = FindRestartMarker(Bytes, after ? FromOffset : places.ScanData, after ? FromIndex : 0,
                                            index, Stop);
  if (marker == 0) return false;
  startRow = row * Group;
  CopyHeader(places, startRow, head);
  source.Offset = marker;
  Restarted = true;
  MarkerIndex = index;
  MarkerEnd = marker;
  return true;
}

// Walks the coded data to the iMCU row above the check rows, choosing the
// seam on the way when the band chooses it, and begins there with a made-up
// row in front that the band drops. Where the walk or the made-up row fails,
// the band skips from the top as libjpeg does, choosing the seam then if it
// is not chosen yet.
bool TLowerBand::StartByWalking(std::vector<uint8_t>& head, TJpegSource& source, int& startRow, bool& choose) {
  const THeaderPlaces places = FindHeaderPlaces(Bytes);
  if (places.ScanData == 0 || Bytes.Data == nullptr) return false;
  TJpegEntropyWalker walker(Layout, Bytes.Data, Bytes.Size, places.ScanData);
  if (!walker.Usable()) return false;
  Places.assign(1, walker.Place());
  const auto walk = [&walker, this](int rows) {
    for (int row = 0; row < rows / Group; ++row) {
      if (!walker.Walk(Layout.McusPerRow)) return false;
      Places.push_back(walker.Place());
    }
    return true;
  };
  int at = 0;  // level-0 rows walked
  if (choose) {
    if (!ChooseSeamAdvancing(*this, at, walk)) return false;
    choose = false;
  }
  const int handOff = CheckFirst / Group * Group;
  while (at < handOff) {
    if (Stop.load()) return false;
    const int rows = std::min(SkipRows, handOff - at);
    if (!walk(rows)) return false;
    at += rows;
  }
  return StartAtPlace(head, source, startRow);
}

// Begins at the place the walk passed above the check rows (the band's own
// walk, or for a share the lower band's), with a made-up row in front; not
// where the check rows begin in the first iMCU row.
bool TLowerBand::StartAtPlace(std::vector<uint8_t>& head, TJpegSource& source, int& startRow) {
  const size_t row = static_cast<size_t>(CheckFirst / Group);
  if (row == 0 || row >= WalkedPlaces->size() || Bytes.Data == nullptr) return false;
  const THeaderPlaces places = FindHeaderPlaces(Bytes);
  std::vector<uint8_t> made;
  uint64_t resume = 0;
  if (places.ScanData == 0 ||
      !TJpegEntropyWalker::HandOff(Layout, (*WalkedPlaces)[row], Bytes.Data, Bytes.Size, made, resume)) {
    return false;
  }
  startRow = static_cast<int>(row - 1) * Group;
  CopyHeader(places, startRow, head);
  head.insert(head.end(), made.begin(), made.end());
  source.Offset = resume;
  Walked = true;
  return true;
}

void TLowerBand::Run() noexcept {
  bool ok = false;
  try {
    TJpegDecoder decoder;
    decoder.Info.mem->max_memory_to_use = MemoryLimit;
    decoder.Progress.Stop = &Stop;
    std::vector<uint8_t> head;
    TJpegSource source;
    source.Head = &head;
    source.Bytes = &Bytes;
    int startRow = 0;
    bool choose = ChoosesSeam;
    if (RestartInterval > 0) {
      StartAtRestartMarker(head, source, startRow);
    } else if (IsShare) {
      StartAtPlace(head, source, startRow);
    } else if (Walkable) {
      StartByWalking(head, source, startRow, choose);
    }
    // A share that cannot begin at a marker or a place would cost more than
    // it saves.
    if (!IsShare || Restarted || Walked) {
      InstallJpegSource(decoder.Info, source);
      StartRow = startRow;
      ok = DecodeLower(decoder.Info, decoder.Error, *this, startRow, choose);
      Warning.Warning = decoder.Error.Warning;
      Warning.WarningRow = decoder.Error.WarningRow;
      std::memcpy(Warning.WarningReason, decoder.Error.WarningReason, sizeof Warning.WarningReason);
    }
    // A damaged share is left to the band it was cut from, which tells the
    // damage where a single decode would.
    if (IsShare) ok = ok && Warning.Warning == 0;
  } catch (...) {
    ok = false;  // no memory for a buffer: the upper band goes on alone
  }
  if (Share && !IsShare) {
    if (ok) {
      ShareUpper();
    } else if (!Shared.exchange(true)) {
      Share->SetState(Failed);  // an upper band cut from the start goes on
    }
  }
  if (!ok) GiveUp();
  SetState(ok ? Done : Failed);
}

void TLowerBand::BeginShare(const TLowerBand& like, int first, int last) {
  Bytes = like.Bytes;
  Level0 = like.Level0;
  MemoryLimit = like.MemoryLimit;
  Group = like.Group;
  RestartInterval = like.RestartInterval;
  McusPerGroup = like.McusPerGroup;
  SkipRows = like.SkipRows;
  Layout = like.Layout;
  WalkedPlaces = &like.Places;
  IsShare = true;
  Last = last;
  SetSeam(first);
  Check = TBitmap(Level0->Width(), first - CheckFirst);
}

int TLowerBand::ShareRow(TCut& cut, int rows, std::chrono::steady_clock::time_point began, int end, int done,
                         std::chrono::steady_clock::time_point doneBegan) const {
  const int preset = cut.Row();
  if (preset != TCut::None) return preset;
  const auto now = std::chrono::steady_clock::now();
  const double slow = rows / std::max(1e-6, std::chrono::duration<double>(now - began).count());
  const double fast = done / std::max(1e-6, std::chrono::duration<double>(now - doneBegan).count());
  // Rates from a band's first rows are rough: kept within reason.
  const double speed = slow > 0 ? std::clamp(fast / slow, 0.5, 2.0) : 1.0;
  // The share's start: finding its marker, and the check rows and the row
  // above them decoded again.
  return cut.Share(end, Group, ShareRows, speed, 3 * Group);
}

void TLowerBand::ShareUpper() {
  if (Shared.exchange(true)) return;
  const int seam = Seam.load();
  const int row =
      Restarted || Walked ? ShareRow(UpperCut, UpperRows.load(), UpperBegan, seam, Last - seam, Began.load()) : TCut::None;
  if (row == TCut::None) {
    Share->SetState(Failed);  // an upper band cut from the start goes on
    return;
  }
  Share->BeginShare(*this, row, seam);
  Share->Run();
}

}  // namespace

TJpegRowSource::TJpegRowSource(std::string path) : FPath(std::move(path)) {}

TJpegRowSource::TJpegRowSource(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

TJpegRowSource::~TJpegRowSource() = default;

int TJpegRowSource::OpenFile() {
  if (FPath.empty()) return -1;
  platform::TRegularFile file(FPath);
  FFileSize = file.Size();
  FFile.reset(file.ReleaseStream());
  if (!FFile) throw EGliskoError(platform::FormatMessage("Cannot open file %s", platform::MessageFileName(FPath)));
  FOpenedAhead = true;
  return fileno(FFile.get());
}

TImageHeader TJpegRowSource::ReadHeader() {
  FDecoder = std::make_unique<TJpegDecoder>();
  TJpegDecoder& d = *FDecoder;
  d.Bytes = TJpegBytes{-1, FData, FSize};
  if (!FPath.empty()) {
    // A header read again reads a fresh opening, from the file's start.
    if (!FOpenedAhead) OpenFile();
    FOpenedAhead = false;
    const uint64_t size = FFileSize;
    d.Bytes = TJpegBytes{fileno(FFile.get()), nullptr, size};
    // Mapped once for both bands, the bytes are read without copies, and
    // libjpeg's Huffman decoder keeps to its fast path, which wants a few
    // kilobytes ahead of it. A file cut short meanwhile reads as zeros
    // (damaged data) rather than ending the program; one that cannot be
    // mapped is read in pieces instead.
    try {
      FMapped = platform::TMemoryBlock::MapFile(fileno(FFile.get()), 0, size, false);
      if (FMapped->Data()) d.Bytes = TJpegBytes{-1, FMapped->Data(), size};
      FCutBefore = platform::TMemoryBlock::CutBlocks();
    } catch (const EGliskoError&) {
      FMapped.reset();
    }
  }
  d.Source.Bytes = &d.Bytes;
  InstallJpegSource(d.Info, d.Source);
  if (!ReadHeaderGuarded(d.Info, d.Error)) d.Fail(FPath.empty() ? std::string() : platform::MessageFileName(FPath));
  const int channels = d.Info.out_color_space == JCS_CMYK ? 4 : 3;
  if (d.Info.output_components != channels) {
    throw EGliskoError(platform::FormatMessage("JPEG error #%d", JERR_CONVERSION_NOTIMPL));
  }
  // JPEG frames are at most 65535 pixels a side, so both fit an int.
  return TImageHeader{static_cast<int>(d.Info.output_width), static_cast<int>(d.Info.output_height),
                      CoefficientBytes(d.Info)};
}

std::string TJpegRowSource::Damage() const {
  if (FCut) return "the file was cut short while it was read";
  if (!FDecoder || FDecoder->Error.Warning == 0) return {};
  const TJpegError& error = FDecoder->Error;
  const JDIMENSION height = FDecoder->Info.output_height;
  if (error.Warning == JWRN_JPEG_EOF && error.WarningRow < height) {
    return "the image ends after " + std::to_string(error.WarningRow) + " of " + std::to_string(height) + " rows";
  }
  return std::string("its data is damaged (") + error.WarningReason + ")";
}

TJpegRowSource::TSeam TJpegRowSource::ChooseSeam(bool restarts) const {
  const jpeg_decompress_struct& info = FDecoder->Info;
  if (FRule.SeamRow > 0) return {FRule.SeamRow, false};
  const uint64_t pixels = uint64_t{info.output_width} * info.output_height;
  if (pixels < FRule.MinPixels || std::thread::hardware_concurrency() == 1) return {};
  const int height = static_cast<int>(info.output_height);
  // From a restart marker the lower band skips nothing: the bands are
  // halves.
  if (restarts) return {height / 2 / 128 * 128, false};
  // Reaching the seam costs the lower band time for the rows above it:
  // about a quarter of a decode's time walking, about half skipping with
  // libjpeg (measured 52-64 % here, more for finer subsampling and higher
  // quality; less when the other core is busy elsewhere). The band measures
  // it as it goes, against the upper band's progress, and chooses the seam
  // below the middle where both end together. It stops at multiples of 128
  // only if they are whole iMCU rows; else the seam is fixed where the
  // skip's share puts it.
  if (128 % RowGroup(info) != 0) return {static_cast<int>(height * 0.70) / 128 * 128, false};
  return {(height / 2 + 127) / 128 * 128, true};
}

void TJpegRowSource::ReadRows(TBitmap& level0, uint64_t decoderBudget, IRowSink& sink) {
  // Pages of a mapped file cut short read as zeros, which may decode without
  // a warning: the cut itself tells the damage.
  struct TCutCheck {
    TJpegRowSource& Source;
    ~TCutCheck() {
      if (Source.FMapped && platform::TMemoryBlock::CutBlocks() != Source.FCutBefore) Source.FCut = true;
    }
  } cutCheck{*this};
  TJpegDecoder& d = *FDecoder;
  // The decoder's own buffers then fail with a decoder error, not an abort.
  d.Info.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(decoderBudget, LONG_MAX));
  FBands = TBands::One;
  FShare = 0;
  FSeam = level0.Height();
  const bool fourChannel = d.Info.out_color_space == JCS_CMYK;
  // One scan, Huffman-coded, three channels or grey: the lower band can
  // reach its seam without the rows above.
  if (!fourChannel && !d.Info.arith_code && !jpeg_has_multiple_scans(&d.Info)) {
    const TSeam seam = ChooseSeam(FRule.FromRestarts && d.Info.restart_interval > 0);
    if (seam.Row > 0 && seam.Row < level0.Height()) {
      ReadRowsInTwoBands(level0, sink, seam);
      return;
    }
  }
  d.Progress.Sink = &sink;
  const int width = level0.Width();
  const int rowsAtOnce = std::max(1, d.Info.rec_outbuf_height);
  std::vector<uint8_t> cmyk(fourChannel ? static_cast<size_t>(width) * 4 * std::min(rowsAtOnce, 16) : 0);
  const bool ok = DecodeRows(d.Info, d.Error, level0, sink, cmyk.data(), rowsAtOnce);
  d.Progress.Sink = nullptr;
  if (!ok && !d.Error.Cancelled) d.Fail(FPath.empty() ? std::string() : platform::MessageFileName(FPath));
}

namespace {

// What the upper band's rows tell the load.
class TUpperSink : public IRowSink {
 public:
  TUpperSink(IRowSink& sink, TLowerBand& band) : FSink(sink), FBand(band) {}
  // The top's rows reach the seam only once the bands are known to agree,
  // since the two are then built as one and a band given up could not be
  // dropped any more.
  void RowsWritten(int rows) override {
    FBand.UpperRows.store(rows);
    const int seam = FBand.Seam.load();
    if (seam >= 0) rows = std::min(rows, (seam > 0 ? seam : FBand.Floor.load()) - 1);
    if (rows > FToldTop) FSink.RowsWritten(rows);
    FToldTop = std::max(FToldTop, rows);
  }
  bool Cancelled() const override { return FSink.Cancelled(); }
  // The lower band's rows will be written again from the top. Once the
  // band's thread has ended.
  void Drop() {
    const int seam = FBand.Seam.load();
    if (!FDropped && seam > 0 && FBand.Told.load() > seam) FSink.LowerRowsWritten(seam, seam);
    FDropped = true;
  }
  // Waits until the lower band's state reaches state; false when the load
  // is cancelled meanwhile.
  bool WaitFor(TLowerBand::TState state) {
    return FBand.WaitFor(state, [this] { return FSink.Cancelled(); });
  }

 private:
  IRowSink& FSink;
  TLowerBand& FBand;
  int FToldTop = 0;       // rows from the top told so far
  bool FDropped = false;  // the lower band was given up
};

// The upper band of a decode in two: starts the decoder (or goes on from
// its row) and decodes rows down to the seam, or while the lower band has
// not chosen it yet, down to its floor; an upper band that reaches the
// floor first gives the split up. It stops where it is cut for a share.
// Returns the row reached, or -1 on a decoder error.
int DecodeUpperBand(jpeg_decompress_struct& info, TJpegError& error, TBitmap& level0, TLowerBand& band,
                    IRowSink& sink, bool start) {
  if (setjmp(error.Jump)) return -1;
  if (start) StartDecompress(info);
  int reached = static_cast<int>(info.output_scanline);
  for (;;) {
    const int seam = band.Seam.load();
    if (seam < 0) return reached;
    const int end = seam > 0 ? seam : std::min(band.Floor.load(), level0.Height());
    if (reached >= end) {
      if (seam > 0 || band.GiveUp()) return reached;
      continue;  // the seam was set meanwhile
    }
    const int to = band.UpperCut.Next(reached, end);
    if (to <= reached) return reached;  // cut
    reached = ReadRowsUnguarded(info, level0, 0, to, sink, nullptr, info.rec_outbuf_height);
    if (reached < to) return reached;  // cancelled
  }
}

// The rows above the seam with their full context agree in both bands: the
// lower half of the check rows (its first rows lack the rows above them
// that the upsampling reads).
bool CheckRowsAgree(const TLowerBand& band, const TBitmap& level0) {
  const int rows = band.Check.Height();
  const size_t bytes = static_cast<size_t>(level0.Width()) * 3;
  for (int i = rows / 2; i < rows; ++i) {
    if (std::memcmp(band.Check.ScanLine(i), level0.ScanLine(band.CheckFirst + i), bytes) != 0) return false;
  }
  return true;
}

}  // namespace

void TJpegRowSource::ReadRowsInTwoBands(TBitmap& level0, IRowSink& sink, TSeam seam) {
  TJpegDecoder& d = *FDecoder;
  const std::string name = FPath.empty() ? std::string() : platform::MessageFileName(FPath);
  // Declared first, so that it outlives the band's thread that may decode it.
  TLowerBand share;
  // A thread of the band's own, which tells the sink its rows itself, so
  // that the work they ask for is done on its core (see TwoBandsStarting).
  TLowerBand band;
  band.Bytes = d.Bytes;
  band.Level0 = &level0;
  band.MemoryLimit = d.Info.mem->max_memory_to_use;
  band.Group = RowGroup(d.Info);
  band.RestartInterval = FRule.FromRestarts ? d.Info.restart_interval : 0;
  band.McusPerGroup = TJpegEntropyWalker::McusPerRow(d.Info);
  // The walk reads the bytes in memory, mapped or given.
  band.Walkable = FRule.Walk && d.Bytes.Fd < 0 && TJpegEntropyWalker::LayoutOf(d.Info, band.Layout);
  const int skipRows = static_cast<int>(std::min<uint64_t>(FRule.SkipPixels / std::max(level0.Width(), 1), INT_MAX / 2));
  band.SkipRows = std::max(band.Group, skipRows / band.Group * band.Group);
  band.Check = TBitmap(level0.Width(), seam.Row - std::max(0, seam.Row - band.Group));
  band.Load = &sink;
  band.Floor.store(seam.Row);
  band.ChoosesSeam = seam.ChosenByBand;
  if (!seam.ChosenByBand) band.SetSeam(seam.Row);
  band.Last = level0.Height();
  // A share begins at a restart marker or a place the walk passed: else
  // its start would cost more than it saves.
  if (band.RestartInterval > 0 || band.Walkable) {
    band.Share = &share;
    const uint64_t rows = FRule.SharePixels / static_cast<uint64_t>(std::max(level0.Width(), 1));
    band.ShareRows = static_cast<int>(std::clamp<uint64_t>(rows, band.Group, INT_MAX));
    if (FRule.ShareRow > 0) (FRule.ShareRow < seam.Row ? band.UpperCut : band.Cut).Set(FRule.ShareRow);
  }
  sink.TwoBandsStarting();
  band.UpperBegan = std::chrono::steady_clock::now();
  try {
    band.Thread = std::thread([&band] { band.Run(); });
  } catch (const std::system_error&) {
    band.GiveUp();
    band.SetState(TLowerBand::Failed);
    share.SetState(TLowerBand::Failed);  // nor a share of the upper band's rows
  }
  // Stopped and joined on every way out, before band and level0 can go.
  struct TJoin {
    TLowerBand& Band;
    TLowerBand& Share;
    ~TJoin() {
      Share.Stop.store(true);
      Band.Join();
    }
  } join{band, share};

  TUpperSink upper(sink, band);
  d.Progress.Sink = &sink;
  int reached = DecodeUpperBand(d.Info, d.Error, level0, band, upper, true);
  // Cut for a share that the lower band's thread decodes: its rows are the
  // upper band's once they agree (told with the lower band's), else the
  // upper band decodes them itself.
  if (reached >= 0 && reached == band.UpperCut.Row()) {
    if (ShareAgrees(share, level0, [&sink] { return sink.Cancelled(); })) {
      FShare = reached;
      reached = share.Last;
    } else if (!sink.Cancelled()) {
      band.UpperCut.Lift();
      reached = DecodeUpperBand(d.Info, d.Error, level0, band, upper, false);
    }
  }
  if (reached < 0) {
    d.Progress.Sink = nullptr;
    if (d.Error.Cancelled) return;
    band.Join();
    upper.Drop();
    d.Fail(name);
  }
  if (sink.Cancelled()) return;
  const int chosen = band.Seam.load();
  if (chosen > 0) FSeam = chosen;
  bool together = chosen > 0 && reached == chosen && upper.WaitFor(TLowerBand::Checked);
  if (sink.Cancelled()) return;
  together = together && band.State.load() != TLowerBand::Failed && CheckRowsAgree(band, level0);
  // The lower band has rows left to decode: the loading thread takes over
  // the far part of them as a share, when that pays.
  if (together && band.Share && !band.Shared.exchange(true)) {
    const int row = band.Restarted ? band.ShareRow(band.Cut, band.End.load() - chosen, band.Began.load(), band.Last,
                                                   chosen, band.UpperBegan)
                                   : TCut::None;
    if (row != TCut::None) {
      share.BeginShare(band, row, band.Last);
      share.FromIndex = band.MarkerIndex;
      share.FromOffset = band.MarkerEnd;
      share.Watch = &sink;
      share.Run();
    } else {
      share.SetState(TLowerBand::Failed);  // a lower band cut from the start goes on
    }
  }
  if (together && !upper.WaitFor(TLowerBand::Done)) return;
  together = together && band.State.load() == TLowerBand::Done;
  if (together) {
    band.Join();
    FBands = band.Restarted ? TBands::Restarted : band.Walked ? TBands::Walked : TBands::Skipped;
    if (band.TookShare) FShare = share.Seam.load();
    // The upper band's warning comes first in the file; else the lower's,
    // counted in the whole image's rows.
    if (d.Error.Warning == 0 && band.Warning.Warning != 0) {
      d.Error.Warning = band.Warning.Warning;
      d.Error.WarningRow = band.Warning.WarningRow + static_cast<JDIMENSION>(band.StartRow);
      std::memcpy(d.Error.WarningReason, band.Warning.WarningReason, sizeof d.Error.WarningReason);
    }
    jpeg_abort_decompress(&d.Info);
    sink.RowsWritten(level0.Height());
    d.Progress.Sink = nullptr;
    return;
  }
  // The lower band is given up (a damaged file, no thread, or no seam found
  // in time): the upper one decodes the rest as a single decode would.
  band.Join();
  upper.Drop();
  FBands = TBands::Abandoned;
  FShare = 0;  // the upper band decodes its rows again
  bool ok = true;
  if (reached == chosen || chosen < 0) {
    ok = DecodeRestAlone(d.Info, d.Error, level0, sink);
  } else {
    BlackFrom(level0, reached, sink);
  }
  d.Progress.Sink = nullptr;
  if (!ok && !d.Error.Cancelled) d.Fail(name);
}
