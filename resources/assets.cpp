#include "assets.h"

#include <cstring>

// Written by mkoverlay at build time.
extern const int GliskoOverlayWidth;
extern const int GliskoOverlayHeight;
extern const unsigned char GliskoOverlayPalette[];  // blue, green, red of each colour
extern const unsigned char GliskoOverlayPixels[];   // a palette index a pixel, rows top first

platform::TBitmap LoadOverlayPicture() {
  platform::TBitmap picture(GliskoOverlayWidth, GliskoOverlayHeight);
  const unsigned char* index = GliskoOverlayPixels;
  for (int y = 0; y < GliskoOverlayHeight; ++y) {
    uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < GliskoOverlayWidth; ++x) std::memcpy(row + 3 * x, GliskoOverlayPalette + 3 * *index++, 3);
  }
  return picture;
}
