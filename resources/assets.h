#pragma once

#include "platform/bitmap.h"

// The lens overlay picture as compiled in, 24 bits: 1180 x 440 pixels of at
// most 256 colours, the drawing (black is transparent) in the left half, its
// mask in the right half.
platform::TBitmap LoadOverlayPicture();
