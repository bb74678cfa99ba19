#pragma once
#include <cstdint>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "calc/view/viewpoint.h"
#include "platform/bitmap.h"
#include "platform/paintbox.h"
#include "platform/rect.h"

// The round magnifier shown while the right or middle mouse button is held:
// it resamples a snapshot of the view taken when it was made.
class TFishEye {
 public:
  // Size: side of the lens square (200). Width x Height: the map box's size
  // at creation. Picture: the 24-bit overlay picture (1180 x 440, image half
  // then mask half), or nullptr for a plain lens; copied.
  TFishEye(int size, const TMipMapMap& map, const TViewPoint& view, int width, int height,
           const platform::TBitmap* picture);
  virtual ~TFishEye();

  // Draws the lens centred at (px, py) in box pixels, clamped to the frame,
  // and updates the screen. A frame narrower or lower than the square gets
  // the square at its left or top edge, cut off at its right or bottom edge;
  // samples are taken from inside the snapshot only.
  void Draw(platform::TPaintBox& box, platform::TPoint p);

  struct TOffset {
    double dx;  // box pixels from the lens centre to the snapshot point, across
    double dy;  // and down
  };
  const TOffset& Offset(int a, int b) const { return FOffsets[static_cast<size_t>(a) * FSize + b]; }
  int Size() const { return FSize; }
  int LastX() const { return FLastX; }
  int LastY() const { return FLastY; }
  const platform::TBitmap& Frame() const { return FFrame; }
  const platform::TBitmap& Background() const { return FBackground; }

 private:
  void BuildOffsets(int size);

  std::vector<TOffset> FOffsets;    // Size x Size, indexed [a * Size + b]: column a, row b of the lens square
  int32_t FSize = 0;                // lens square side, box pixels
  int32_t FLastX = -1;              // left edge of the square last drawn, frame pixels; -1 before the first draw
  int32_t FLastY = -1;              // top edge of the square last drawn, frame pixels; -1 before the first draw
  platform::TBitmap FFrame;         // the composed picture copied to the screen, box pixels, owned
  platform::TBitmap FBackground;    // snapshot of the filtered view at creation, box pixels, owned
  platform::TBitmap FOverlay;       // own copy of the overlay picture (empty for a plain lens), picture pixels
  bool FHasOverlay = false;         // made with an overlay picture (a middle-button lens)
};
