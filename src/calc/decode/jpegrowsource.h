#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "calc/decode/rowsource.h"

// The map's JPEG decoded with libjpeg as the program's pyramid wants it:
// full size, blue, green, red, the floating-point inverse DCT and block
// smoothing. Errors: "Cannot open file %s"; "JPEG error #%d" with the
// decoder's message code. On decoder warnings the image is taken as far as
// the decoder delivers it, and Damage says what the first one was.
class TJpegRowSource : public TRowSource {
 public:
  // The file at path, opened when the header is read (on the loading thread).
  explicit TJpegRowSource(std::string path);
  // Bytes in memory, which must outlive the source.
  TJpegRowSource(const uint8_t* data, size_t size);
  ~TJpegRowSource() override;

  TImageHeader ReadHeader() override;
  void ReadRows(platform::TBitmap& level0, uint64_t decoderBudget, IRowSink& sink) override;
  std::string FilePath() const override { return FPath; }
  std::string Damage() const override;

 private:
  struct TDecoder;
  std::string FPath;                 // empty for a source in memory
  const uint8_t* FData = nullptr;    // bytes of a source in memory, not owned
  size_t FSize = 0;                  // bytes at FData
  std::unique_ptr<FILE, int (*)(FILE*)> FFile{nullptr, &std::fclose};
  std::unique_ptr<TDecoder> FDecoder;  // from ReadHeader on
};
