#include "calc/decode/vipsdecoder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "calc/decode/imageclaim.h"
#include "platform/messagename.h"
#include "platform/pixelrow.h"
#include "platform/regularfile.h"
#include "calc/decode/vipslibrary.h"
#include "calc/decode/vipssession.h"

namespace platform {

namespace {

// Releases a libvips image (or any GObject) when it goes.
struct TUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using TImageRef = std::unique_ptr<VipsImage, TUnref>;

// Loaders that deliver rows as they decode them; the others decode a whole
// frame first (webp, gif, heif, ...), which the memory check must count.
bool Streams(VipsImage* image) {
  const char* loader = nullptr;
  if (VipsLibrary().vips_image_get_typeof(image, "vips-loader") == 0 || VipsLibrary().vips_image_get_string(image, "vips-loader", &loader) != 0) {
    VipsLibrary().vips_error_clear();
    return false;
  }
  int interlaced = 0;
  if (VipsLibrary().vips_image_get_typeof(image, "interlaced") != 0 && VipsLibrary().vips_image_get_int(image, "interlaced", &interlaced) != 0) {
    VipsLibrary().vips_error_clear();
  }
  const std::string name = loader;
  if (name.rfind("pngload", 0) == 0) return interlaced == 0;  // interlaced files are read whole
  return name.rfind("tiffload", 0) == 0 || name.rfind("jp2kload", 0) == 0 || name.rfind("ppmload", 0) == 0;
}

bool Blocked(const char* loader) {
  const GType type = g_type_from_name(loader);
  if (type == 0) return true;
  auto* cls = static_cast<VipsOperationClass*>(g_type_class_ref(type));
  const bool blocked = (cls->flags & VIPS_OPERATION_BLOCKED) != 0;
  g_type_class_unref(cls);
  return blocked;
}

// One decode, shared by the caller and the thread that runs libvips' sink,
// which may outlive the caller's wait: a cancelled caller leaves at once
// (some loaders decode a whole frame or tile before the first strip, for
// seconds), and the thread then writes nothing more and ends on its own.
struct TDecodeRun {
  std::mutex Mutex;  // held while a strip is written, and to read or change what follows
  std::condition_variable Ended;
  TBitmap* Level0 = nullptr;  // the caller's level 0, level-0 pixels; only while not Abandoned
  const std::function<void(int)>* RowsDone = nullptr;    // the caller's; only while not Abandoned
  const std::function<bool()>* AskCancelled = nullptr;  // the caller's question; only while not Abandoned
  uint64_t Warnings = 0;   // libvips' warning count when the decode began
  bool Abandoned = false;  // the caller left, cancelled
  bool Damaged = false;    // the decode stopped at the first strip that drew a warning
  bool Finished = false;   // the sink returned
  bool Failed = false;     // and failed
  std::string Error;       // libvips' reason when it failed
  int Rows = 0;            // rows written
};

// Bytes of one pixel of image, as libvips' own macros count them (which
// call into the library by a name that is not linked).
size_t PixelBytes(const VipsImage& image) {
  return static_cast<size_t>(VipsLibrary().vips_format_sizeof_unsafe(image.BandFmt)) * static_cast<size_t>(image.Bands);
}

// Pixel (x, y) of region, which holds it.
VipsPel* RegionAddress(VipsRegion* region, int x, int y) {
  return region->data + static_cast<size_t>(y - region->valid.top) * static_cast<size_t>(region->bpl) +
         static_cast<size_t>(x - region->valid.left) * PixelBytes(*region->im);
}

// Bytes of the whole of image, decoded.
uint64_t ImageBytes(const VipsImage& image) {
  return uint64_t{PixelBytes(image)} * static_cast<uint64_t>(image.Xsize) * static_cast<uint64_t>(image.Ysize);
}

extern "C" int WriteStrip(VipsRegion* region, VipsRect* area, void* user) {
  auto* run = static_cast<TDecodeRun*>(user);
  const std::lock_guard<std::mutex> lock(run->Mutex);
  if (run->Abandoned || (*run->AskCancelled)()) return -1;
  const int width = area->width;
  for (int y = area->top; y < area->top + area->height; ++y) {
    SwapRedBlue(reinterpret_cast<const uint8_t*>(RegionAddress(region, area->left, y)),
                run->Level0->ScanLine(y) + 3 * area->left, width);
  }
  run->Rows = area->top + area->height;
  (*run->RowsDone)(run->Rows);
  // Data that ran out or is corrupt makes the loaders warn and fill the
  // rest with whatever they have, which can take long for a file that
  // claims a great size; the decode stops here instead.
  if (VipsWarnings() != run->Warnings) {
    run->Damaged = true;
    return -1;
  }
  return 0;
}

// What the file's own header claims, checked before libvips reads the
// header, which for some claims alone takes gigabytes (and warns on the
// terminal about sizes it cannot hold).
void RefuseEarly(const TImageClaim& claim, uint64_t fileBytes, const std::string& name) {
  std::string refusal = claim.Refusal;
  if (refusal.empty() && claim.Known) refusal = ImplausibleSize(claim.Width, claim.Height, fileBytes);
  if (!refusal.empty()) throw EGliskoError("Cannot read image file " + name + ": " + refusal);
}

// libvips' own size checked against what the file's header claims, and
// against how many bytes the file has.
void CheckSize(VipsImage* image, const TImageClaim& claim, uint64_t fileBytes, const std::string& name) {
  const auto width = static_cast<uint64_t>(image->Xsize), height = static_cast<uint64_t>(image->Ysize);
  std::string refusal = ImplausibleSize(width, height, fileBytes);
  if (claim.Known && (claim.Width != width || claim.Height != height)) {
    refusal = "its header claims " + std::to_string(claim.Width) + " x " + std::to_string(claim.Height) +
              " pixels, which the decoder reads as " + std::to_string(width) + " x " + std::to_string(height);
  }
  if (!refusal.empty()) throw EGliskoError("Cannot read image file " + name + ": " + refusal);
}

}  // namespace

struct TVipsDecoder::TImpl {
  std::string Name;   // the file as messages name it
  uint64_t Warnings = 0;  // libvips' warning count before the header was read
  uint64_t DecoderBytes = 0;  // what the header says the loader itself holds
  std::string Damage;  // what was wrong with the data, once decoded
  TImageRef Loaded;   // the loader's image: the header, pixels on demand
  TImageRef Pixels;   // Loaded converted to 8-bit RGB, 3 bands, on demand

  [[noreturn]] void Fail(const std::string& fallback) const {
    std::string reason = TakeVipsError();
    if (reason.empty()) reason = fallback;
    throw EGliskoError("Cannot read image file " + Name + ": " + reason);
  }

  // The conversion every level 0 goes through, in this order.
  void Convert() {
    VipsImage* out = nullptr;
    const auto step = [&](int failed) {
      if (failed != 0) Fail("its colours cannot be converted");
      Pixels.reset(out);
    };
    step(VipsLibrary().vips_image_decode(Loaded.get(), &out));
    step(VipsLibrary().vips_colourspace(Pixels.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr));
    if (VipsLibrary().vips_image_hasalpha(Pixels.get())) step(VipsLibrary().vips_flatten(Pixels.get(), &out, nullptr));  // onto black
    step(VipsLibrary().vips_cast(Pixels.get(), &out, VIPS_FORMAT_UCHAR, nullptr));
    // Spare bands of unusual files (a second alpha, extra channels) are
    // not colours.
    if (Pixels->Bands > 3) step(VipsLibrary().vips_extract_band(Pixels.get(), &out, 0, "n", 3, nullptr));
    if (Pixels->Bands != 3) Fail("its colours cannot be converted");
  }
};

TVipsDecoder::TVipsDecoder(const std::string& path) : F(std::make_unique<TImpl>()) {
  StartVips();
  F->Warnings = VipsWarnings();
  TakeFirstVipsWarning();
  F->Name = MessageFileName(path);
  TImageClaim claim;
  uint64_t fileBytes = 0;
  {
    // libvips opens the file by name itself; a pipe or a device would block it.
    TRegularFile checked(path);
    fileBytes = checked.Size();
    claim = ReadImageClaim(
        [&checked](uint64_t offset, uint8_t* out, size_t n) {
          const ssize_t got = pread(checked.Fd(), out, n, static_cast<off_t>(offset));
          return got > 0 ? static_cast<size_t>(got) : size_t{0};
        },
        fileBytes);
  }
  const char* loader = VipsLibrary().vips_foreign_find_load(path.c_str());
  VipsLibrary().vips_error_clear();
  if (!loader || Blocked(loader)) throw EGliskoError("Cannot read image file " + F->Name + ": unknown image format");
  RefuseEarly(claim, fileBytes, F->Name);
  F->Loaded.reset(VipsLibrary().vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!F->Loaded) F->Fail("the file is damaged");
  CheckSize(F->Loaded.get(), claim, fileBytes, F->Name);
  F->DecoderBytes = claim.DecoderBytes;
  F->Convert();
}

TVipsDecoder::TVipsDecoder(const uint8_t* data, size_t size) : F(std::make_unique<TImpl>()) {
  StartVips();
  // Some loaders (GIF's) read every frame with the header, and warn then.
  F->Warnings = VipsWarnings();
  TakeFirstVipsWarning();
  F->Name = "(memory)";
  const char* loader = size > 0 ? VipsLibrary().vips_foreign_find_load_buffer(data, size) : nullptr;
  VipsLibrary().vips_error_clear();
  if (!loader || Blocked(loader)) throw EGliskoError("Cannot read image file (memory): unknown image format");
  const TImageClaim claim = ReadImageClaim(
      [data, size](uint64_t offset, uint8_t* out, size_t n) {
        if (offset >= size) return size_t{0};
        const size_t got = std::min<uint64_t>(n, size - offset);
        std::memcpy(out, data + offset, got);
        return got;
      },
      size);
  RefuseEarly(claim, size, F->Name);
  F->Loaded.reset(VipsLibrary().vips_image_new_from_buffer(data, size, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!F->Loaded) F->Fail("the file is damaged");
  CheckSize(F->Loaded.get(), claim, size, F->Name);
  F->DecoderBytes = claim.DecoderBytes;
  F->Convert();
}

TVipsDecoder::~TVipsDecoder() = default;

bool TVipsDecoder::Recognizes(const std::string& path) {
  StartVips();
  { TRegularFile checked(path); }
  const char* loader = VipsLibrary().vips_foreign_find_load(path.c_str());
  VipsLibrary().vips_error_clear();
  return loader && !Blocked(loader);
}

int TVipsDecoder::Width() const { return F->Pixels->Xsize; }
int TVipsDecoder::Height() const { return F->Pixels->Ysize; }

uint64_t TVipsDecoder::FrameBytes() const {
  if (Streams(F->Loaded.get())) return F->DecoderBytes;
  return F->DecoderBytes + ImageBytes(*F->Loaded);
}

const std::string& TVipsDecoder::Damage() const { return F->Damage; }

bool TVipsDecoder::DecodeInto(TBitmap& level0, const std::function<void(int)>& rowsDone,
                              const std::function<bool()>& cancelled) {
  auto run = std::make_shared<TDecodeRun>();
  run->Level0 = &level0;
  run->RowsDone = &rowsDone;
  run->AskCancelled = &cancelled;
  run->Warnings = VipsWarnings();
  VipsImage* pixels = F->Pixels.get();
  g_object_ref(pixels);  // the thread's own, should it outlive this decoder
  std::thread([run, pixels] {
    const bool failed = VipsLibrary().vips_sink_disc(pixels, WriteStrip, run.get()) != 0;
    const std::string error = failed ? TakeVipsError() : std::string();
    g_object_unref(pixels);
    const std::lock_guard<std::mutex> lock(run->Mutex);
    run->Failed = failed;
    run->Error = error;
    run->Finished = true;
    run->Ended.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(run->Mutex);
  // Asked often enough that a cancel ends the wait within a fraction of a second.
  while (!run->Ended.wait_for(lock, std::chrono::milliseconds(20), [&run] { return run->Finished; })) {
    if (cancelled()) {
      run->Abandoned = true;
      return false;
    }
  }
  if (cancelled()) return false;
  if (run->Failed && !run->Damaged) {
    throw EGliskoError("Cannot read image file " + F->Name + ": " +
                       (run->Error.empty() ? std::string("the file is damaged") : run->Error));
  }
  if (run->Damaged || VipsWarnings() != F->Warnings) {
    const int height = level0.Height();
    // Rows the data did not reach are black, as for JPEG.
    for (int y = run->Rows; y < height; ++y) std::memset(level0.ScanLine(y), 0, static_cast<size_t>(level0.Width()) * 3);
    if (run->Rows < height) rowsDone(height);
    std::string said = TakeFirstVipsWarning();
    for (char& c : said) c = c >= 0x20 && c < 0x7F ? c : '?';
    F->Damage = run->Rows < height ? "the image ends after " + std::to_string(run->Rows) + " of " +
                                         std::to_string(height) + " rows"
                                   : "its data is damaged";
    if (!said.empty()) F->Damage += " (" + said + ")";
  }
  return true;
}

}  // namespace platform
