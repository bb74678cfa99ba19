#include "calc/decode/vipslibrary.h"

#include <dlfcn.h>

#include <string>

#include "platform/errors.h"

namespace platform {

namespace {

// libvips 8's library, by the name its ABI has kept.
constexpr const char* LibraryName = "libvips.so.42";

TVipsLibrary Open() {
  // Global, as a linked library's symbols would be: libvips' own modules
  // (HEIF, ImageMagick, PDF) are opened by it in turn.
  void* handle = dlopen(LibraryName, RTLD_NOW | RTLD_GLOBAL);
  const auto fail = [](const std::string& what) {
    const char* reason = dlerror();
    throw EGliskoError("Cannot start the image library: " + what + (reason ? std::string(" (") + reason + ")" : ""));
  };
  if (!handle) fail(std::string("cannot open ") + LibraryName);
  TVipsLibrary library;
#define GLISKO_VIPS_FIND(name)                                                \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name)); \
  if (!library.name) fail("it has no " #name);
  GLISKO_VIPS_FUNCTIONS(GLISKO_VIPS_FIND)
#undef GLISKO_VIPS_FIND
  // Never closed: libvips keeps threads and types for the process's life.
  return library;
}

}  // namespace

const TVipsLibrary& VipsLibrary() {
  // A failed open throws, and the next call tries again.
  static const TVipsLibrary library = Open();
  return library;
}

}  // namespace platform
