#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/bitmap.h"

// The bytes of one tile as a 24-bit picture of exactly width x height
// (level-k pixels): libjpeg-turbo for JPEG (by its marker), libvips for
// every other format, with the images' own checks and limits. Throws
// EGliskoError when the bytes do not decode or the picture has another size;
// nothing is allocated for a size other than the one expected. Any thread.
platform::TBitmap DecodeTile(const uint8_t* data, size_t size, int width, int height);
