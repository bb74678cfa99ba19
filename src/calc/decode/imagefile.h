#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bitmap.h"

namespace platform {

// Writes the bitmap in the format its file name's extension names, in any
// letter case: ".png" (8-bit RGB, by libvips), ".ppm" (binary P6, the header
// "P6\nW H\n255\n") or ".bmp" (24-bit, bottom-up), both by our own writers
// (libvips writes BMP only through ImageMagick). Throws EGliskoError naming
// the file when the extension is none of these or the file cannot be
// written.
void WriteBitmapFile(const std::string& path, const TBitmap& bitmap);
// Whether WriteBitmapFile writes path's format through libvips.
bool WritesThroughVips(const std::string& path);

// Reads a BMP (24-bit, or 8-bit with a palette, bottom-up or top-down,
// uncompressed) or a binary PPM (P6) by our own reader, since the libvips
// loaders Glisko allows take neither, or any image TVipsDecoder reads (PNG,
// TIFF, ...: made 8-bit sRGB, alpha flattened onto black) into a 24-bit
// bitmap; the format is told by the file's first bytes, not its name. Throws
// EGliskoError naming the file and the fault for anything else, including
// a truncated or damaged BMP or PPM.
TBitmap ReadBitmapFile(const std::string& path);

}  // namespace platform
