#pragma once
#include <cstddef>

#include "platform/bitmap.h"

// The lens overlay picture as compiled in: an 8-bit palette BMP of 1180 x 440
// pixels, the drawing (black is transparent) in the left half, its mask in
// the right half.
const unsigned char* OverlayPictureBmp();
size_t OverlayPictureBmpSize();

// The overlay picture decoded to 24 bits, ready for the lens.
platform::TBitmap LoadOverlayPicture();
