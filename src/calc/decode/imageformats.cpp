/*
 * Decides how a file is opened and which decoder reads it, by its extension first and by its
 * content where the extension does not settle it. DecoderFor is the root of the choice: the row
 * source asks it when it opens the file or reads the header, and IsImageFile asks it before trying
 * libvips. Once chosen, the decoder's own row source does the reading.
 */
#include "calc/decode/imageformats.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "calc/decode/jpegrowsource.h"
#include "calc/decode/vipsrowsource.h"
#include "platform/errors.h"
#include "platform/regularfile.h"
#include "calc/decode/vipsdecoder.h"
#include "platform/filepath.h"
#include "platform/textfile.h"

namespace {


bool HasJpegExtension(const std::string& path) {
  const std::string ext = platform::LowerFileExt(path);
  return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe";
}

bool StartsWithJpegMarker(const std::string& path) {
  return platform::TRegularFile(path).Head(3) == "\xFF\xD8\xFF";
}

// Decides on its decoder when asked for the header.
class TChosenRowSource : public TRowSource {
 public:
  explicit TChosenRowSource(std::string path) : FPath(std::move(path)) {}
  int OpenFile() override {
    Choose();
    // Keeps the next ReadHeader from choosing again, which would replace the source just asked to
    // open its file.
    FChosenAhead = true;
    return FChosen->OpenFile();
  }
  TImageHeader ReadHeader() override {
    // The flag serves one ReadHeader; a later one without a new OpenFile chooses again and starts
    // on a fresh source.
    if (!std::exchange(FChosenAhead, false)) Choose();
    return FChosen->ReadHeader();
  }
  void ReadRows(platform::TBitmap& level0, uint64_t decoderBudget, IRowSink& sink) override {
    // FChosen is used unchecked, so OpenFile or ReadHeader must have come first.
    FChosen->ReadRows(level0, decoderBudget, sink);
  }
  std::string FilePath() const override { return FPath; }
  std::string Damage() const override { return FChosen ? FChosen->Damage() : std::string(); }

 private:
  void Choose() {
    if (DecoderFor(FPath) == TImageDecoder::Jpeg) {
      FChosen = std::make_unique<TJpegRowSource>(FPath);
    } else {
      FChosen = std::make_unique<TVipsRowSource>(FPath);
    }
  }

  std::string FPath;
  std::unique_ptr<TRowSource> FChosen;  // from OpenFile or ReadHeader on
  bool FChosenAhead = false;            // chosen by OpenFile for the next ReadHeader
};

}  // namespace

std::unique_ptr<TRowSource> ImageRowSource(const std::string& path) {
  return std::make_unique<TChosenRowSource>(path);
}

TImageDecoder DecoderFor(const std::string& path) {
  // The name is tried first, so a file with a JPEG extension is not opened here.
  if (HasJpegExtension(path) || StartsWithJpegMarker(path)) return TImageDecoder::Jpeg;
  return TImageDecoder::Vips;
}

const std::vector<std::string>& ImageExtensions() {
  static const std::vector<std::string> extensions = {".jpg",  ".jpeg", ".jpe", ".png", ".tif", ".tiff", ".webp",
                                                        ".jp2",  ".jpg2", ".j2k", ".j2c", ".jpc",  ".gif"};
  return extensions;
}

TOpenKind OpenKindFor(const std::string& path) {
  const std::string ext = platform::LowerFileExt(path);
  if (ext == ".txt") return TOpenKind::MapFile;
  for (const std::string& image : ImageExtensions()) {
    if (ext == image) return TOpenKind::Image;
  }
  return TOpenKind::Unsupported;
}

bool IsImageFile(const std::string& path) {
  return DecoderFor(path) == TImageDecoder::Jpeg || platform::TVipsDecoder::Recognizes(path);
}

TOpenKind OpenKindByContent(const std::string& path) {
  switch (OpenKindFor(path)) {
    case TOpenKind::MapFile:
      return TOpenKind::MapFile;
    case TOpenKind::Image:
      // A JPEG extension passes on the name alone, whatever the file holds; other image names need
      // content that a decoder recognises.
      return IsImageFile(path) ? TOpenKind::Image : TOpenKind::Unsupported;
    case TOpenKind::Unsupported:
      break;
  }
  // Images are tried before text: "scan.dat" beginning with FF D8 FF is an Image and the text test
  // is not run.
  if (IsImageFile(path)) return TOpenKind::Image;
  return platform::IsTextFile(path) ? TOpenKind::MapFile : TOpenKind::Unsupported;
}
