#include "calc/decode/jpegrowsource.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <utility>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "platform/errors.h"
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
  IRowSink* Sink = nullptr;
};

extern "C" void JpegProgress(j_common_ptr info) {
  auto* progress = reinterpret_cast<TJpegProgress*>(info->progress);
  if (progress->Sink && progress->Sink->Cancelled()) {
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    error->Cancelled = true;
    std::longjmp(error->Jump, 1);
  }
}

bool IsFourChannel(J_COLOR_SPACE space) { return space == JCS_CMYK || space == JCS_YCCK; }

// Where the compressed bytes come from: a file, or else memory.
struct TJpegInput {
  FILE* File = nullptr;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
};

// Sets up the source, reads the header and sets the decoding parameters.
__attribute__((noinline)) void ReadHeaderUnguarded(jpeg_decompress_struct& info, const TJpegInput& source) {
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
bool ReadHeaderGuarded(jpeg_decompress_struct& info, TJpegError& error, const TJpegInput& source) {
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

// Decodes every row into level0 and tells sink as they arrive, so the other
// levels are built while the image is still in the cache. cmyk is a buffer of
// rowsAtOnce rows of 4 * width bytes for four-channel files, else unused.
__attribute__((noinline)) void DecodeRowsUnguarded(jpeg_decompress_struct& info, TBitmap& level0, IRowSink& sink,
                                                    uint8_t* cmyk, int rowsAtOnce) {
  jpeg_start_decompress(&info);
  const int height = level0.Height();
  const int width = level0.Width();
  const bool fourChannel = info.out_color_space == JCS_CMYK;
  const bool inverted = info.saw_Adobe_marker;
  int decoded = 0;
  JSAMPROW rows[16];
  rowsAtOnce = std::min(rowsAtOnce, 16);
  while (static_cast<int>(info.output_scanline) < height) {
    if (sink.Cancelled()) return;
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
    sink.RowsWritten(decoded);
  }
  // Rows the decoder never delivered are black rather than undefined.
  for (int y = decoded; y < height; ++y) std::memset(level0.ScanLine(y), 0, static_cast<size_t>(width) * 3);
  if (decoded < height) sink.RowsWritten(height);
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

}  // namespace

// Owns a decompressor from creation to destruction.
struct TJpegRowSource::TDecoder {
  TDecoder() {
    Info.err = jpeg_std_error(&Error.Manager);
    Error.Manager.error_exit = JpegErrorExit;
    Error.Manager.emit_message = JpegEmitMessage;
    Error.Manager.output_message = JpegOutputMessage;
    jpeg_create_decompress(&Info);
    Progress.Manager.progress_monitor = JpegProgress;
    Info.progress = &Progress.Manager;
  }
  ~TDecoder() { jpeg_destroy_decompress(&Info); }
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  // The message is the decoder's code as it always was; the file's name and
  // the decoder's reason go into the detail.
  [[noreturn]] void Fail(const std::string& name) const {
    const std::string reason = Error.Reason;
    throw EGliskoError(platform::FormatMessage("JPEG error #%d", Error.Code), name.empty() ? reason : name + "\n" + reason);
  }

  jpeg_decompress_struct Info{};
  TJpegError Error;
  TJpegProgress Progress;
};

TJpegRowSource::TJpegRowSource(std::string path) : FPath(std::move(path)) {}

TJpegRowSource::TJpegRowSource(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

TJpegRowSource::~TJpegRowSource() = default;

TImageHeader TJpegRowSource::ReadHeader() {
  TJpegInput input{nullptr, FData, FSize};
  if (!FPath.empty()) {
    platform::TRegularFile file(FPath);
    FFile.reset(file.ReleaseStream());
    if (!FFile) throw EGliskoError(platform::FormatMessage("Cannot open file %s", platform::MessageFileName(FPath)));
    input.File = FFile.get();
  }
  FDecoder = std::make_unique<TDecoder>();
  TDecoder& d = *FDecoder;
  if (!ReadHeaderGuarded(d.Info, d.Error, input)) d.Fail(FPath.empty() ? std::string() : platform::MessageFileName(FPath));
  const int channels = d.Info.out_color_space == JCS_CMYK ? 4 : 3;
  if (d.Info.output_components != channels) {
    throw EGliskoError(platform::FormatMessage("JPEG error #%d", JERR_CONVERSION_NOTIMPL));
  }
  // JPEG frames are at most 65535 pixels a side, so both fit an int.
  return TImageHeader{static_cast<int>(d.Info.output_width), static_cast<int>(d.Info.output_height),
                      CoefficientBytes(d.Info)};
}

std::string TJpegRowSource::Damage() const {
  if (!FDecoder || FDecoder->Error.Warning == 0) return {};
  const TJpegError& error = FDecoder->Error;
  const JDIMENSION height = FDecoder->Info.output_height;
  if (error.Warning == JWRN_JPEG_EOF && error.WarningRow < height) {
    return "the image ends after " + std::to_string(error.WarningRow) + " of " + std::to_string(height) + " rows";
  }
  return std::string("its data is damaged (") + error.WarningReason + ")";
}

void TJpegRowSource::ReadRows(TBitmap& level0, uint64_t decoderBudget, IRowSink& sink) {
  TDecoder& d = *FDecoder;
  // The decoder's own buffers then fail with a decoder error, not an abort.
  d.Info.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(decoderBudget, LONG_MAX));
  d.Progress.Sink = &sink;
  const int width = level0.Width();
  const int rowsAtOnce = std::max(1, d.Info.rec_outbuf_height);
  const bool fourChannel = d.Info.out_color_space == JCS_CMYK;
  std::vector<uint8_t> cmyk(fourChannel ? static_cast<size_t>(width) * 4 * std::min(rowsAtOnce, 16) : 0);
  const bool ok = DecodeRows(d.Info, d.Error, level0, sink, cmyk.data(), rowsAtOnce);
  d.Progress.Sink = nullptr;
  if (!ok && !d.Error.Cancelled) d.Fail(FPath.empty() ? std::string() : platform::MessageFileName(FPath));
}
