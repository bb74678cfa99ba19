#pragma once
#include <cstdint>

namespace platform {

// Screens take 32-bit pixels, the bitmaps hold 24: a row of count pixels in
// blue, green, red order becomes count 32-bit pixels 0xFFRRGGBB (the layout
// of QImage::Format_RGB32 and of most window surfaces). Vector code where the
// processor has it.
void BgrToXrgb(const uint8_t* bgr, uint32_t* xrgb, int count);

// The same, one pixel at a time; what the vector code must equal.
void BgrToXrgbPlain(const uint8_t* bgr, uint32_t* xrgb, int count);

// A row of count 24-bit pixels with red and blue exchanged: the bitmaps'
// blue, green, red order from or to the red, green, blue of image files and
// libraries. from and to do not overlap.
void SwapRedBlue(const uint8_t* from, uint8_t* to, int count);

}  // namespace platform
