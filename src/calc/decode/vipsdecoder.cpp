#include "calc/decode/vipsdecoder.h"

#include <vips/vips.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/messagename.h"
#include "platform/regularfile.h"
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
  if (vips_image_get_typeof(image, "vips-loader") == 0 || vips_image_get_string(image, "vips-loader", &loader) != 0) {
    vips_error_clear();
    return false;
  }
  int interlaced = 0;
  if (vips_image_get_typeof(image, "interlaced") != 0 && vips_image_get_int(image, "interlaced", &interlaced) != 0) {
    vips_error_clear();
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

// Passes one strip of the converted image to the caller.
struct TSink {
  TBitmap* Level0 = nullptr;        // the caller's level 0, level-0 pixels
  const std::function<void(int)>* RowsDone = nullptr;
  const std::function<bool()>* AskCancelled = nullptr;  // the caller's question
  bool Cancelled = false;  // the decode stopped because the answer was yes
};

extern "C" int WriteStrip(VipsRegion* region, VipsRect* area, void* user) {
  auto* sink = static_cast<TSink*>(user);
  if ((*sink->AskCancelled)()) {
    sink->Cancelled = true;
    return -1;
  }
  const int width = area->width;
  for (int y = area->top; y < area->top + area->height; ++y) {
    const auto* rgb = reinterpret_cast<const uint8_t*>(VIPS_REGION_ADDR(region, area->left, y));
    uint8_t* bgr = sink->Level0->ScanLine(y) + 3 * area->left;
    for (int x = 0; x < width; ++x, rgb += 3, bgr += 3) {
      bgr[0] = rgb[2];
      bgr[1] = rgb[1];
      bgr[2] = rgb[0];
    }
  }
  (*sink->RowsDone)(area->top + area->height);
  return 0;
}

}  // namespace

struct TVipsDecoder::TImpl {
  std::string Name;   // the file as messages name it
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
    step(vips_image_decode(Loaded.get(), &out));
    step(vips_colourspace(Pixels.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr));
    if (vips_image_hasalpha(Pixels.get())) step(vips_flatten(Pixels.get(), &out, nullptr));  // onto black
    step(vips_cast(Pixels.get(), &out, VIPS_FORMAT_UCHAR, nullptr));
    // Spare bands of unusual files (a second alpha, extra channels) are
    // not colours.
    if (Pixels->Bands > 3) step(vips_extract_band(Pixels.get(), &out, 0, "n", 3, nullptr));
    if (Pixels->Bands != 3) Fail("its colours cannot be converted");
  }
};

TVipsDecoder::TVipsDecoder(const std::string& path) : F(std::make_unique<TImpl>()) {
  StartVips();
  F->Name = MessageFileName(path);
  // libvips opens the file by name itself; a pipe or a device would block it.
  { TRegularFile checked(path); }
  const char* loader = vips_foreign_find_load(path.c_str());
  vips_error_clear();
  if (!loader || Blocked(loader)) throw EGliskoError("Cannot read image file " + F->Name + ": unknown image format");
  F->Loaded.reset(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!F->Loaded) F->Fail("the file is damaged");
  F->Convert();
}

TVipsDecoder::TVipsDecoder(const uint8_t* data, size_t size) : F(std::make_unique<TImpl>()) {
  StartVips();
  F->Name = "(memory)";
  const char* loader = size > 0 ? vips_foreign_find_load_buffer(data, size) : nullptr;
  vips_error_clear();
  if (!loader || Blocked(loader)) throw EGliskoError("Cannot read image file (memory): unknown image format");
  F->Loaded.reset(vips_image_new_from_buffer(data, size, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!F->Loaded) F->Fail("the file is damaged");
  F->Convert();
}

TVipsDecoder::~TVipsDecoder() = default;

bool TVipsDecoder::Recognizes(const std::string& path) {
  StartVips();
  { TRegularFile checked(path); }
  const char* loader = vips_foreign_find_load(path.c_str());
  vips_error_clear();
  return loader && !Blocked(loader);
}

int TVipsDecoder::Width() const { return F->Pixels->Xsize; }
int TVipsDecoder::Height() const { return F->Pixels->Ysize; }

uint64_t TVipsDecoder::FrameBytes() const {
  if (Streams(F->Loaded.get())) return 0;
  return static_cast<uint64_t>(VIPS_IMAGE_SIZEOF_IMAGE(F->Loaded.get()));
}

bool TVipsDecoder::DecodeInto(TBitmap& level0, const std::function<void(int)>& rowsDone,
                              const std::function<bool()>& cancelled) {
  TSink sink{&level0, &rowsDone, &cancelled};
  if (vips_sink_disc(F->Pixels.get(), WriteStrip, &sink) != 0) {
    if (sink.Cancelled) {
      vips_error_clear();
      return false;
    }
    F->Fail("the file is damaged");
  }
  return true;
}

}  // namespace platform
