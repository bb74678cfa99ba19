#pragma once
#include "calc/view/viewpoint.h"
#include "platform/rect.h"

#include <cstdint>

// The conversions between the program's coordinate spaces live here, one
// pair each with its rounding stated once: map box <-> map (ScreenToMap,
// DraggedView), overview <-> map (OverviewToMap, OverviewFrame), and view ->
// pyramid level (LevelFor, ViewRect). (The exactness rules are in
// platform/fpu.h.)

// The level-0 map pixel that box pixel p of a boxWidth × boxHeight map box
// shows for view: the window's mapping of a click, exact to the integer (the
// spans rounded, the offsets truncated). A box without pixels gives the
// view's centre.
platform::TPoint ScreenToMap(const TViewPoint& view, int boxWidth, int boxHeight, platform::TPoint p);

// The view a drag reaches: start moved so that the map pixel ScreenToMap
// finds under box pixel from in start is the one it finds under box pixel to.
// Within that, the centre follows the pointer as smoothly as the pixel grid
// lets it; the altitude stays.
TViewPoint DraggedView(const TViewPoint& start, platform::TPoint from, platform::TPoint to, int boxWidth, int boxHeight);

// The map point (level-0 pixels, unrounded) drawn under overview-box pixel p
// of an overviewWidth × overviewHeight overview of an imageWidth ×
// imageHeight image: imageSize × p / overviewSize on each axis, the product
// in 64-bit integers, the quotient in doubles. With no image, (0, 0). The
// result carries altitude.
TViewPoint OverviewToMap(platform::TPoint p, int imageWidth, int imageHeight, int overviewWidth, int overviewHeight,
                         double altitude);

// The other way: the frame (overview-box pixels) around what a mapWidth ×
// mapHeight map box shows of view. Its size is Round(overviewSize × A /
// imageSize) along the map box's shorter side and Round(overviewSize × A /
// imageSize × longer / shorter) along the other, evaluated left to right in
// doubles; its left (top) edge Round(overviewSize × centre / imageSize −
// size div 2). Right and bottom are the sums, saturated to 32 bits. With no
// image, (-1, -1, -1, -1), which erases as nothing.
platform::TRect OverviewFrame(const TViewPoint& view, int imageWidth, int imageHeight, int overviewWidth,
                              int overviewHeight, int mapWidth, int mapHeight);

// The altitudes a view may take when the program itself computes one (the
// continuous zoom and the zoom steps). A target the user picked is not
// limited: a city entry may carry any altitude.
struct TAltitudeRange {
  double Min = 1;    // level-0 pixels across the map box's shorter side
  double Max = 1e9;  // level-0 pixels across the map box's shorter side
  friend bool operator==(const TAltitudeRange&, const TAltitudeRange&) = default;
};

// From one level-0 pixel across the shorter side up to 64 times the larger of
// the image and the map box. Both ends keep every span the window and the
// renderers convert to 32-bit integers inside that range; 1e9 when nothing
// has a size yet.
TAltitudeRange AltitudeLimits(int imageWidth, int imageHeight, int boxWidth, int boxHeight);

// a within range; a NaN gives range.Min.
double ClampAltitude(double a, const TAltitudeRange& range);

// The same centre at altitude × factor, clamped (the menu's zoom in: 0.5, zoom
// out: 2).
TViewPoint ZoomedView(const TViewPoint& view, double factor, const TAltitudeRange& range);

// view zoomed by factor (the altitude × factor, clamped) so that the map
// point under box position (fromX, fromY) in view lies under (toX, toY) in
// the result. Positions are continuous box pixels, pixel (x, y) spanning x to
// x + 1: the wheel keeps the point under the pointer (from = to), a pinch the
// point under the fingers as they move. Without a box, ZoomedView.
TViewPoint ZoomedAboutView(const TViewPoint& view, double fromX, double fromY, double toX, double toY, double factor,
                           int boxWidth, int boxHeight, const TAltitudeRange& range);

// One wheel notch at box pixel p of a boxWidth × boxHeight map box: the
// altitude × 1/√2 (up) or × √2 (down), clamped, with the map point under the
// pixel's centre staying under it.
TViewPoint WheelZoomView(const TViewPoint& view, platform::TPoint p, bool up, int boxWidth, int boxHeight,
                         const TAltitudeRange& range);

// Moves the centre by a quarter of the view's width per step of dx and a
// quarter of its height per step of dy (an arrow key is one step).
TViewPoint PannedView(const TViewPoint& view, int dx, int dy, int boxWidth, int boxHeight);

// The same centre at the altitude at which one level-0 pixel covers one pixel
// of a boxWidth × boxHeight map box (in the pixels the box is drawn in): the
// box's shorter side. The view itself when the box has no pixels.
TViewPoint OneToOneView(const TViewPoint& view, int boxWidth, int boxHeight);

// The view that shows the whole image in the map box: centred on the image,
// with the altitude at which its longer side (relative to the box) just fits.
// With no image, the start view (0, 0, 300).
TViewPoint WholeImageView(int imageWidth, int imageHeight, int boxWidth, int boxHeight);

// The overview box for an image inside an area of maxWidth × maxHeight box
// pixels: the whole width and (imageHeight · maxWidth) div imageWidth high,
// unless that is higher than the area; then the whole height and the width
// that keeps the proportions, (imageWidth · maxHeight) div imageHeight, at
// least one pixel. A 1 × 65500 image would otherwise ask for a box millions
// of pixels high. X is the width, Y the height; (maxWidth, 0) without an image.
platform::TPoint OverviewBoxSize(int imageWidth, int imageHeight, int maxWidth, int maxHeight);

// The part of a pyramid level that a view covers, in pixels of that level.
struct TSourceRect {
  int32_t L = 0;   // left column, level-k pixels (may be negative)
  int32_t T = 0;   // top row, level-k pixels (may be negative)
  int32_t SW = 0;  // width, level-k pixels
  int32_t SH = 0;  // height, level-k pixels
  friend bool operator==(const TSourceRect&, const TSourceRect&) = default;
};

// The level rule: the smallest k (0 to levelCount - 1) with A / 2^k <=
// factor*W and A / 2^k <= factor*H, else the coarsest level. factor is 2 for
// filtered drawing, 1 unfiltered.
int LevelFor(double altitude, int width, int height, int factor, int levelCount);
// The view rectangle in level k for a target of width x height.
TSourceRect ViewRect(const TViewPoint& view, int width, int height, int k);
