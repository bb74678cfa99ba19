#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "calc/decode/rowsource.h"

namespace platform {
class TVipsDecoder;
}

// Every image format other than JPEG, through libvips (platform::TVipsDecoder):
// level 0 exact to libvips' decode made 8-bit sRGB and flattened onto black.
// The file is opened when the header is read, on the loading thread. Errors:
// "Cannot open file %s"; "Cannot read image file %s: ...".
class TVipsRowSource : public TRowSource {
 public:
  explicit TVipsRowSource(std::string path);
  // Bytes of an image file in memory, which must outlive the source.
  TVipsRowSource(const uint8_t* data, size_t size);
  ~TVipsRowSource() override;

  TImageHeader ReadHeader() override;
  // decoderBudget is not needed: FrameBytes is counted in the header.
  void ReadRows(platform::TBitmap& level0, uint64_t decoderBudget, IRowSink& sink) override;
  std::string FilePath() const override { return FPath; }
  std::string Damage() const override;

 private:
  std::string FPath;               // empty for a source in memory
  const uint8_t* FData = nullptr;  // bytes of a source in memory, not owned
  size_t FSize = 0;                // bytes at FData
  std::unique_ptr<platform::TVipsDecoder> FDecoder;  // from ReadHeader on
};
