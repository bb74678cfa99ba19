#include "assets.h"

#include "calc/decode/imagefile.h"

// Written by mkoverlay at build time.
extern const unsigned char GliskoOverlayBmp[];
extern const std::size_t GliskoOverlayBmpSize;

const unsigned char* OverlayPictureBmp() { return GliskoOverlayBmp; }
size_t OverlayPictureBmpSize() { return GliskoOverlayBmpSize; }

platform::TBitmap LoadOverlayPicture() { return platform::ReadBitmapFromMemory(OverlayPictureBmp(), OverlayPictureBmpSize()); }
