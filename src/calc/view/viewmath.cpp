#include "calc/view/viewmath.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "platform/fpu.h"

namespace {

// Level-0 pixels per box pixel: the altitude spans the shorter side.
double PixelScale(double altitude, int boxWidth, int boxHeight) {
  return altitude / std::min(boxWidth, boxHeight);
}

bool HasArea(int width, int height) { return width > 0 && height > 0; }

// The spans of the map box in level-0 pixels, as ScreenToMap rounds them:
// the altitude spans the shorter side. The quotient is taken in extended
// precision before rounding.
void Spans(const TViewPoint& view, int w, int h, int32_t& sx, int32_t& sy) {
  const long double a = view.Altitude;
  if (h > w) {
    sx = platform::Round(view.Altitude);
    sy = platform::Round(static_cast<long double>(h) * a / w);
  } else {
    sx = platform::Round(static_cast<long double>(w) * a / h);
    sy = platform::Round(view.Altitude);
  }
}

// Level-0 pixels from the box's left (top) edge to box pixel p, as
// ScreenToMap truncates them; 64 bits keep the product defined.
int64_t Reach(int p, int32_t span, int size) { return static_cast<int64_t>(p) * span / size; }

// One axis of DraggedView. The map pixel under the pointer is
// Round(reach + centre - span / 2); it stays when the centre moves by the
// difference of the reaches. The smooth move (the pointer's way times the
// scale) is taken instead where it keeps that pixel, so the map glides with
// the pointer rather than stepping by whole level-0 pixels.
double DraggedCentre(double centre, int from, int to, int32_t span, int size) {
  const long double fromReach = static_cast<long double>(Reach(from, span, size));
  const long double toReach = static_cast<long double>(Reach(to, span, size));
  const long double half = static_cast<long double>(span) / 2;
  const int32_t anchor = platform::Round(fromReach + centre - half);
  const auto keeps = [&](double c) { return platform::Round(toReach + c - half) == anchor; };
  const long double smooth = centre + static_cast<long double>(static_cast<int64_t>(from) - to) * span / size;
  if (keeps(static_cast<double>(smooth))) return static_cast<double>(smooth);
  // Otherwise the nearest centre that keeps it, a margin inside the interval
  // of such centres away from its ties; beyond 2^43 the double nearest to
  // that may fall outside, and the exact step is taken.
  const long double middle = anchor - toReach + half;
  const double c = static_cast<double>(std::clamp(smooth, middle - 0.499L, middle + 0.499L));
  if (keeps(c)) return c;
  return static_cast<double>(middle);
}

}  // namespace

platform::TPoint ScreenToMap(const TViewPoint& view, int boxWidth, int boxHeight, platform::TPoint p) {
  // A box without pixels has none to click; its centre is the only answer
  // that does not divide by zero.
  if (!HasArea(boxWidth, boxHeight)) return {platform::Round(view.X), platform::Round(view.Y)};
  int32_t sx, sy;
  Spans(view, boxWidth, boxHeight, sx, sy);
  // Integer products divided with truncation, then the real half span, so an
  // odd span contributes a half.
  const long double x = static_cast<long double>(Reach(p.X, sx, boxWidth)) + view.X - static_cast<long double>(sx) / 2;
  const long double y = static_cast<long double>(Reach(p.Y, sy, boxHeight)) + view.Y - static_cast<long double>(sy) / 2;
  return {platform::Round(x), platform::Round(y)};
}

TViewPoint DraggedView(const TViewPoint& start, platform::TPoint from, platform::TPoint to, int boxWidth, int boxHeight) {
  if (!HasArea(boxWidth, boxHeight)) return start;
  int32_t sx, sy;
  Spans(start, boxWidth, boxHeight, sx, sy);
  TViewPoint result = start;
  result.X = DraggedCentre(start.X, from.X, to.X, sx, boxWidth);
  result.Y = DraggedCentre(start.Y, from.Y, to.Y, sy, boxHeight);
  return result;
}

TViewPoint OverviewToMap(platform::TPoint p, int imageWidth, int imageHeight, int overviewWidth, int overviewHeight,
                         double altitude) {
  // The product in integers, the quotient kept unrounded.
  const double x = static_cast<double>(static_cast<int64_t>(imageWidth) * p.X) / overviewWidth;
  const double y = static_cast<double>(static_cast<int64_t>(imageHeight) * p.Y) / overviewHeight;
  return TViewPoint{x, y, altitude};
}

platform::TRect OverviewFrame(const TViewPoint& view, int imageWidth, int imageHeight, int overviewWidth,
                              int overviewHeight, int mapWidth, int mapHeight) {
  using platform::Round;
  if (!HasArea(imageWidth, imageHeight)) return platform::TRect{-1, -1, -1, -1};
  const double IW = imageWidth;
  const double IH = imageHeight;
  const double OW = overviewWidth;
  const double OH = overviewHeight;
  const double A = view.Altitude;
  const double MW = mapWidth;
  const double MH = mapHeight;
  int32_t FW, FH;
  // Left to right as written: the overview's own scale applied to the span
  // of the map box's sides.
  if (mapWidth < mapHeight) {
    FH = Round(OH * A / IH * MH / MW);
    FW = Round(OW * A / IW);
  } else {
    FW = Round(OW * A / IW * MW / MH);
    FH = Round(OH * A / IH);
  }
  const int32_t left = Round(OW * view.X / IW - (FW / 2));
  const int32_t top = Round(OH * view.Y / IH - (FH / 2));
  // Saturated sums: an absurd view must not overflow the rectangle.
  const auto sum = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
  };
  return platform::TRect{left, top, sum(left, FW), sum(top, FH)};
}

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

TViewPoint ZoomedAboutView(const TViewPoint& view, double fromX, double fromY, double toX, double toY, double factor,
                           int boxWidth, int boxHeight, const TAltitudeRange& range) {
  TViewPoint result = ZoomedView(view, factor, range);
  if (!HasArea(boxWidth, boxHeight)) return result;
  // Offsets from the box centre, in box pixels.
  const double fromOx = fromX - boxWidth / 2.0, fromOy = fromY - boxHeight / 2.0;
  const double toOx = toX - boxWidth / 2.0, toOy = toY - boxHeight / 2.0;
  // The map point is centre + offset × scale, the same before and after.
  // The shift is summed first, so that a zoom the limits stop moves nothing.
  const double before = PixelScale(view.Altitude, boxWidth, boxHeight);
  const double after = PixelScale(result.Altitude, boxWidth, boxHeight);
  result.X = view.X + (fromOx * before - toOx * after);
  result.Y = view.Y + (fromOy * before - toOy * after);
  return result;
}

TViewPoint WheelZoomView(const TViewPoint& view, platform::TPoint p, bool up, int boxWidth, int boxHeight,
                         const TAltitudeRange& range) {
  const double factor = up ? 1 / std::sqrt(2.0) : std::sqrt(2.0);
  return ZoomedAboutView(view, p.X + 0.5, p.Y + 0.5, p.X + 0.5, p.Y + 0.5, factor, boxWidth, boxHeight, range);
}

TViewPoint PannedView(const TViewPoint& view, int dx, int dy, int boxWidth, int boxHeight) {
  TViewPoint result = view;
  if (!HasArea(boxWidth, boxHeight)) return result;
  const double scale = PixelScale(view.Altitude, boxWidth, boxHeight);
  result.X = view.X + dx * (boxWidth * scale / 4);
  result.Y = view.Y + dy * (boxHeight * scale / 4);
  return result;
}

TViewPoint OneToOneView(const TViewPoint& view, int boxWidth, int boxHeight) {
  TViewPoint result = view;
  if (HasArea(boxWidth, boxHeight)) result.Altitude = std::min(boxWidth, boxHeight);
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

platform::TPoint OverviewBoxSize(int imageWidth, int imageHeight, int maxWidth, int maxHeight) {
  maxWidth = std::max(maxWidth, 0);
  maxHeight = std::max(maxHeight, 0);
  if (!HasArea(imageWidth, imageHeight)) return {maxWidth, 0};
  // 64-bit products: the sizes are 32-bit and their product is not.
  const int64_t height = static_cast<int64_t>(imageHeight) * maxWidth / imageWidth;
  if (height <= maxHeight) return {maxWidth, static_cast<int32_t>(height)};
  const int64_t width = static_cast<int64_t>(imageWidth) * maxHeight / imageHeight;
  return {static_cast<int32_t>(std::max<int64_t>(1, width)), maxHeight};
}

int LevelFor(double altitude, int width, int height, int factor, int levelCount) {
  // The limits in doubles: factor * width may not fit an int.
  const double limitW = static_cast<double>(factor) * width;
  const double limitH = static_cast<double>(factor) * height;
  for (int k = 0; k < levelCount; ++k) {
    const double spanned = altitude / static_cast<double>(int64_t{1} << k);
    if (spanned <= limitW && spanned <= limitH) return k;
  }
  return levelCount - 1;
}

TSourceRect ViewRect(const TViewPoint& view, int width, int height, int k) {
  using platform::Round;
  const double s = static_cast<double>(1 << k);
  const double W = width;
  const double H = height;
  const double X = view.X;
  const double Y = view.Y;
  const double A = view.Altitude;
  // Each entry from the view itself, in the order written, rounded on its own:
  // deriving one from another rounded one would shift the picture by a pixel
  // (the exactness rules are in platform/fpu.h).
  TSourceRect r;
  if (width < height) {
    r.L = Round((X - A / 2) / s);
    r.T = Round((Y - (A / 2) * H / W) / s);
    r.SW = Round(A / s);
    r.SH = Round(H * A / W / s);
  } else {
    r.L = Round((X - (A / 2) * W / H) / s);
    r.T = Round((Y - A / 2) / s);
    r.SW = Round(W * A / H / s);
    r.SH = Round(A / s);
  }
  return r;
}
