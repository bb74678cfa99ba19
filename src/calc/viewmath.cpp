#include "calc/viewmath.h"

#include <algorithm>
#include <cmath>

namespace {

// Level-0 pixels per box pixel: the altitude spans the shorter side.
double PixelScale(double altitude, int boxWidth, int boxHeight) {
  return altitude / std::min(boxWidth, boxHeight);
}

bool HasArea(int width, int height) { return width > 0 && height > 0; }

}  // namespace

TAltitudeRange AltitudeLimits(int imageWidth, int imageHeight, int boxWidth, int boxHeight) {
  const int largest = std::max({imageWidth, imageHeight, boxWidth, boxHeight, 0});
  TAltitudeRange range;
  range.Min = 1;
  range.Max = largest > 0 ? std::max(range.Min, 64.0 * largest) : 1e9;
  return range;
}

double ClampAltitude(double a, const TAltitudeRange& range) {
  if (!(a > range.Min)) return range.Min;  // also NaN
  if (a > range.Max) return range.Max;
  return a;
}

TViewPoint ZoomedView(const TViewPoint& view, double factor, const TAltitudeRange& range) {
  TViewPoint result = view;
  result.Altitude = ClampAltitude(view.Altitude * factor, range);
  return result;
}

TViewPoint WheelZoomView(const TViewPoint& view, platform::TPoint p, bool up, int boxWidth, int boxHeight,
                         const TAltitudeRange& range) {
  const double factor = up ? 1 / std::sqrt(2.0) : std::sqrt(2.0);
  TViewPoint result = ZoomedView(view, factor, range);
  if (!HasArea(boxWidth, boxHeight)) return result;
  // Offsets of the pixel's centre from the box centre, in box pixels.
  const double ox = p.X + 0.5 - boxWidth / 2.0;
  const double oy = p.Y + 0.5 - boxHeight / 2.0;
  // The map point under the pixel must stay there: centre + offset × scale is
  // the same before and after.
  const double delta = PixelScale(view.Altitude, boxWidth, boxHeight) -
                       PixelScale(result.Altitude, boxWidth, boxHeight);
  result.X = view.X + ox * delta;
  result.Y = view.Y + oy * delta;
  return result;
}

TViewPoint PannedView(const TViewPoint& view, int dx, int dy, int boxWidth, int boxHeight) {
  TViewPoint result = view;
  if (!HasArea(boxWidth, boxHeight)) return result;
  const double scale = PixelScale(view.Altitude, boxWidth, boxHeight);
  result.X = view.X + dx * (boxWidth * scale / 4);
  result.Y = view.Y + dy * (boxHeight * scale / 4);
  return result;
}

TViewPoint WholeImageView(int imageWidth, int imageHeight, int boxWidth, int boxHeight) {
  if (!HasArea(imageWidth, imageHeight)) return TViewPoint{0, 0, 300};
  TViewPoint result{imageWidth / 2.0, imageHeight / 2.0, 0};
  if (!HasArea(boxWidth, boxHeight)) {
    result.Altitude = std::max(imageWidth, imageHeight);
    return result;
  }
  // The box shows altitude × W / m by altitude × H / m level-0 pixels (m the
  // shorter side); the image fits when both cover it.
  const double shorter = std::min(boxWidth, boxHeight);
  result.Altitude = std::max(imageWidth * shorter / boxWidth, imageHeight * shorter / boxHeight);
  return result;
}
