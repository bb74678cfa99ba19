#pragma once
#include <vips/vips.h>

namespace platform {

// The libvips functions Glisko calls, opened when an image first needs them
// rather than when the program starts: linked in, libvips and the hundred
// libraries it needs took some 30 ms to load before main on this machine,
// in every start of the window and of glisko-render, most of which never
// decode anything but JPEG. Each member is the libvips function of its
// name (glib's and GObject's functions are linked as usual).
struct TVipsLibrary {
#define GLISKO_VIPS_FUNCTIONS(X)                                                                        \
  X(vips_init) X(vips_error_buffer) X(vips_error_clear) X(vips_block_untrusted_set)                     \
  X(vips_operation_block_set) X(vips_cache_set_max) X(vips_cache_set_max_mem) X(vips_cache_set_max_files) \
  X(vips_image_get_typeof) X(vips_image_get_string) X(vips_image_get_int) X(vips_image_hasalpha)        \
  X(vips_image_decode) X(vips_colourspace) X(vips_flatten) X(vips_cast) X(vips_extract_band)            \
  X(vips_foreign_find_load) X(vips_foreign_find_load_buffer) X(vips_image_new_from_file)               \
  X(vips_image_new_from_buffer) X(vips_image_new_from_memory) X(vips_sink_disc)                        \
  X(vips_format_sizeof_unsafe) X(vips_target_new_to_memory) X(vips_blob_get) X(vips_area_unref)        \
  X(vips_pngsave_target)
#define GLISKO_VIPS_MEMBER(name) decltype(&::name) name = nullptr;
  GLISKO_VIPS_FUNCTIONS(GLISKO_VIPS_MEMBER)
#undef GLISKO_VIPS_MEMBER
};

// libvips, opened on the first call from any thread. Throws EGliskoError
// "Cannot start the image library: ..." when it cannot be opened.
const TVipsLibrary& VipsLibrary();

}  // namespace platform
