/*
 * Adapts the libvips decoder to the row-source interface: ReadHeader opens the image and keeps the
 * decoder, which ReadRows and Damage then use, so ReadHeader must succeed before ReadRows.
 */
#include "calc/decode/vipsrowsource.h"

#include "calc/decode/vipsdecoder.h"

TVipsRowSource::TVipsRowSource(std::string path) : FPath(std::move(path)) {}

TVipsRowSource::TVipsRowSource(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

TVipsRowSource::~TVipsRowSource() = default;

TImageHeader TVipsRowSource::ReadHeader() {
  FDecoder = FPath.empty() ? std::make_unique<platform::TVipsDecoder>(FData, FSize)
                           : std::make_unique<platform::TVipsDecoder>(FPath);
  return TImageHeader{FDecoder->Width(), FDecoder->Height(), FDecoder->FrameBytes()};
}

void TVipsRowSource::ReadRows(platform::TBitmap& level0, uint64_t, IRowSink& sink) {
  // DecodeInto's false on a cancel is not passed on; the sink gave that answer itself.
  FDecoder->DecodeInto(level0, [&sink](int rows) { sink.RowsWritten(rows); }, [&sink] { return sink.Cancelled(); });
}

std::string TVipsRowSource::Damage() const {
  // Also empty before ReadHeader has made a decoder.
  return FDecoder && !FDecoder->Damage().empty() ? FDecoder->Damage() : std::string();
}
