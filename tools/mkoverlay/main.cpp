// mkoverlay: draws the lens overlay picture, a fish whose large eye is a
// round porthole through which the lens shows the map.
//
// The picture is 1180 x 440 pixels in two halves of 590 x 440: on the left
// the drawing on black (black is transparent), on the right its mask, black
// where the drawing is opaque, white where it is transparent, grey at the
// anti-aliased edges. The drawing is premultiplied by its coverage, so that
// ANDing the mask and then XORing the drawing into a picture leaves the
// transparent parts untouched and paints the opaque ones. Everything is
// computed from analytic shapes, supersampled 4 x 4, and quantised to a
// 256-colour palette: the output is the same on every run and machine.
//
// usage: mkoverlay OUT.cpp
//   OUT.cpp  the palette and the pixels' palette indices, top row first, as
//            C++ arrays for linking into the programs
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int HalfWidth = 590;
constexpr int Height = 440;
constexpr int Width = 2 * HalfWidth;
constexpr int Supersample = 4;
constexpr double Pi = 3.14159265358979323846;

// The porthole: where the lens (radius 100, centred on (146, 166)) shows.
constexpr double EyeX = 150;
constexpr double EyeY = 170;
constexpr double EyeWindow = 96;   // transparent inside this radius
constexpr double EyeRimOuter = 115;

struct TColour {
  double R = 0, G = 0, B = 0;
};

TColour Mix(const TColour& a, const TColour& b, double t) {
  return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t};
}
TColour Scale(const TColour& a, double f) { return {a.R * f, a.G * f, a.B * f}; }

double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
double SmoothStep(double e0, double e1, double v) {
  const double t = Clamp01((v - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Shapes as approximate signed distances in pixels, negative inside: exact
// enough for outlines a few pixels wide.
double EllipseDistance(double x, double y, double cx, double cy, double a, double b) {
  const double u = (x - cx) / a;
  const double v = (y - cy) / b;
  const double k = std::sqrt(u * u + v * v);
  if (k < 1e-9) return -std::min(a, b);
  const double gx = u / (a * k);
  const double gy = v / (b * k);
  return (k - 1) / std::sqrt(gx * gx + gy * gy);
}

// A band around the centre line y = cy, of half-height h(x), between x0 and x1.
template <typename F>
double BandDistance(double x, double y, double cy, double x0, double x1, F h) {
  const double e = 0.5;
  const double slope = (h(x + e) - h(x - e)) / (2 * e);
  const double vertical = (std::abs(y - cy) - h(x)) / std::sqrt(1 + slope * slope);
  return std::max({vertical, x0 - x, x - x1});
}

// The body: an ellipse, narrowing into the tail's stalk.
constexpr double BodyX = 265, BodyY = 222, BodyA = 255, BodyB = 170;
double StalkHalfHeight(double x) { return 38 + 106 * std::pow(std::max(0.0, (525 - x) / 125), 1.6); }
double BodyDistance(double x, double y) {
  const double e = EllipseDistance(x, y, BodyX, BodyY, BodyA, BodyB);
  const double s = BandDistance(x, y, BodyY, 400, 525, StalkHalfHeight);
  return std::min(e, s);
}
// Upper and lower edge of the body at column x (for the colour gradient and the fins).
double BodyHalfHeight(double x) {
  const double u = (x - BodyX) / BodyA;
  double h = u * u < 1 ? BodyB * std::sqrt(1 - u * u) : 0;
  if (x >= 400 && x <= 525) h = std::max(h, StalkHalfHeight(x));
  return h;
}

// The forked tail.
double TailHalfHeight(double x) { return 34 + 150 * std::pow(Clamp01((x - 498) / 90), 0.7); }
double TailDistance(double x, double y) {
  const double dy = std::abs(y - BodyY);
  const double band = BandDistance(x, y, BodyY, 496, 588, TailHalfHeight);
  // The fork: the fin ends further back the further it is from the middle.
  const double t = std::min(1.0, dy / 188);
  const double end = 552 + 36 * std::pow(t, 1.5);
  const double fork = (x - end) / std::sqrt(1 + 0.1);
  return std::max(band, fork);
}

// Fins standing on the body's back and belly: between the body's edge and a
// curve sin-shaped along [x0, x1], peaking at height `height`.
double FinHeight(double x, double x0, double x1, double height) {
  const double s = Clamp01((x - x0) / (x1 - x0));
  return height * std::pow(std::sin(Pi * std::pow(s, 0.75)), 0.8);
}
double DorsalDistance(double x, double y) {
  auto top = [](double xx) { return BodyY - BodyHalfHeight(xx) - FinHeight(xx, 195, 445, 46); };
  const double e = 0.5;
  const double slope = (top(x + e) - top(x - e)) / (2 * e);
  const double d = (top(x) - y) / std::sqrt(1 + slope * slope);
  return std::max({d, 195 - x, x - 445, y - BodyY});
}
double VentralDistance(double x, double y, double x0, double x1, double height) {
  auto bottom = [&](double xx) { return BodyY + BodyHalfHeight(xx) + FinHeight(xx, x0, x1, height); };
  const double e = 0.5;
  const double slope = (bottom(x + e) - bottom(x - e)) / (2 * e);
  const double d = (y - bottom(x)) / std::sqrt(1 + slope * slope);
  return std::max({d, x0 - x, x - x1, BodyY - y});
}

// The side fin: an ellipse tilted back and down.
constexpr double SideFinX = 318, SideFinY = 300, SideFinA = 64, SideFinB = 24, SideFinAngle = 0.45;
void SideFinFrame(double x, double y, double& along, double& across) {
  const double c = std::cos(SideFinAngle), s = std::sin(SideFinAngle);
  along = (x - SideFinX) * c + (y - SideFinY) * s;
  across = -(x - SideFinX) * s + (y - SideFinY) * c;
}
double SideFinDistance(double x, double y) {
  double along, across;
  SideFinFrame(x, y, along, across);
  return EllipseDistance(along, across, 0, 0, SideFinA, SideFinB);
}

// Stripes along rays from an origin: 1 on a ray, 0 between them.
double Rays(double x, double y, double ox, double oy, double spacing) {
  const double angle = std::atan2(y - oy, x - ox);
  const double p = angle / spacing;
  const double f = p - std::floor(p);
  return SmoothStep(0.12, 0.0, std::min(f, 1 - f));
}

const TColour Outline{82, 34, 12};
const TColour Back{205, 78, 18};
const TColour Flank{246, 138, 36};
const TColour Belly{255, 214, 120};
const TColour FinBase{236, 102, 28};
const TColour FinTip{255, 178, 80};
const TColour FinRay{176, 60, 16};
const TColour Brass{222, 178, 84};
const TColour BrassDark{120, 84, 30};
const TColour BrassLight{255, 240, 190};
const TColour Bubble{170, 214, 245};

// One sample: the colour and whether the drawing covers it.
struct TSample {
  TColour C;
  bool Opaque = false;
};

void Paint(TSample& s, const TColour& c) {
  s.C = c;
  s.Opaque = true;
}

TSample Sample(double x, double y) {
  TSample s;
  const double eyeDist = std::hypot(x - EyeX, y - EyeY);

  // Bubbles rising from the mouth.
  static const std::array<std::array<double, 3>, 3> bubbles{{{40, 44, 13}, {70, 16, 8}, {16, 100, 6}}};
  for (const auto& b : bubbles) {
    const double d = std::hypot(x - b[0], y - b[1]);
    if (std::abs(d - b[2]) < 1.6) Paint(s, Bubble);
    if (std::hypot(x - (b[0] - b[2] * 0.4), y - (b[1] - b[2] * 0.4)) < b[2] * 0.22) Paint(s, {245, 250, 255});
  }

  const double body = BodyDistance(x, y);
  const double tail = TailDistance(x, y);
  const double dorsal = DorsalDistance(x, y);
  const double anal = VentralDistance(x, y, 300, 455, 40);
  const double pelvic = VentralDistance(x, y, 165, 255, 30);
  const double fins = std::min({tail, dorsal, anal, pelvic});
  const double whole = std::min(body, fins);

  if (fins < 0) {
    // Fins: darker at the root, lighter at the edge, with rays.
    const double depth = Clamp01(-fins / 40);
    TColour c = Mix(FinTip, FinBase, depth);
    double ray;
    if (tail < 0)
      ray = Rays(x, y, 470, BodyY, 0.07);
    else if (dorsal < 0)
      ray = Rays(x, y, 330, 260, 0.06);
    else
      ray = Rays(x, y, (anal < 0 ? 380 : 210), 200, 0.07);
    c = Mix(c, FinRay, 0.75 * ray);
    Paint(s, c);
  }

  if (body < 0) {
    // Body: dark back, golden belly, a little darker near the outline.
    const double half = std::max(1.0, BodyHalfHeight(x));
    const double v = Clamp01((y - (BodyY - half)) / (2 * half));
    TColour c = v < 0.55 ? Mix(Back, Flank, SmoothStep(0.0, 0.55, v)) : Mix(Flank, Belly, SmoothStep(0.55, 1.0, v));
    // A soft sheen along the upper flank.
    c = Mix(c, {255, 236, 190}, 0.35 * SmoothStep(0.12, 0.0, std::abs(v - 0.3)));
    c = Scale(c, 0.82 + 0.18 * SmoothStep(0, 14, -body));

    // Scales behind the gill: overlapping arcs open towards the head.
    const double gill = std::hypot(x - 95, y - BodyY);
    if (gill > 200 && x < 500) {
      const double sx = 30, sy = 26;
      double best = 1e9;
      for (int col = static_cast<int>(std::floor(x / sx)) - 1; col <= static_cast<int>(std::floor(x / sx)) + 1; ++col) {
        const double offset = (col % 2 == 0) ? 0 : sy / 2;
        for (int row = static_cast<int>(std::floor((y - offset) / sy)) - 1;
             row <= static_cast<int>(std::floor((y - offset) / sy)) + 1; ++row) {
          const double cx = col * sx, cy = row * sy + offset;
          if (x < cx) continue;
          best = std::min(best, std::abs(std::hypot(x - cx, y - cy) - 19));
        }
      }
      const double fade = SmoothStep(200, 230, gill) * SmoothStep(0, 18, -body);
      c = Scale(c, 1 - 0.22 * fade * SmoothStep(1.6, 0.4, best));
    }
    Paint(s, c);

    // Gill cover.
    if (std::abs(gill - 190) < 1.8 && y > 100 && y < 350 && body < -6) Paint(s, Mix(Outline, Back, 0.35));
    // Mouth.
    if (std::abs(std::hypot(x - 20, y - 232) - 30) < 1.6 && x > 14 && y > 250 && y < 270) Paint(s, Outline);
  }

  // Side fin over the body, with its own outline.
  const double side = SideFinDistance(x, y);
  if (side < 0) {
    double along, across;
    SideFinFrame(x, y, along, across);
    TColour c = Mix(FinBase, FinTip, Clamp01((along + SideFinA) / (2 * SideFinA)));
    c = Mix(c, FinRay, 0.7 * Rays(x, y, SideFinX - SideFinA * std::cos(SideFinAngle) - 20,
                                   SideFinY - SideFinA * std::sin(SideFinAngle) - 8, 0.09));
    Paint(s, c);
    if (side > -2.5) Paint(s, Outline);
  }

  // Outlines: around the whole fish, and between the body and its fins.
  if (whole < 0 && whole > -3) Paint(s, Outline);
  if (body < 0 && body > -2.5 && fins < 0) Paint(s, Outline);

  // The porthole: a brass rim with rivets around a clear window.
  if (eyeDist < EyeRimOuter) {
    const double angle = std::atan2(y - EyeY, x - EyeX);
    // Light from the upper left.
    const double light = 0.5 + 0.5 * std::cos(angle + 3 * Pi / 4);
    const double t = (eyeDist - EyeWindow) / (EyeRimOuter - EyeWindow);
    // A rounded profile: bright on the crest, darker towards both edges.
    const double crest = std::sin(Pi * Clamp01(t));
    TColour c = Mix(BrassDark, Brass, 0.35 + 0.65 * crest);
    c = Mix(c, BrassLight, 0.55 * light * crest * crest);
    if (t < 0.12 || t > 0.9) c = Mix(Outline, BrassDark, 0.3);
    for (int k = 0; k < 8; ++k) {
      const double a = k * Pi / 4 + Pi / 8;
      const double rx = EyeX + 105.5 * std::cos(a), ry = EyeY + 105.5 * std::sin(a);
      const double d = std::hypot(x - rx, y - ry);
      if (d < 4.2) c = Mix(BrassDark, BrassLight, Clamp01(0.6 - ((x - rx) + (y - ry)) / 8));
      else if (d < 5.2) c = Mix(c, BrassDark, 0.7);
    }
    Paint(s, c);
  }
  if (eyeDist < EyeWindow) s = TSample{};
  return s;
}

// Median cut over a histogram of 5-bit-per-channel colour cells.
struct TCell {
  uint32_t Count = 0;
  double R = 0, G = 0, B = 0;  // sums of the exact colours that fell into the cell
  int Key = 0;
};

int Channel(int key, int c) { return (key >> (10 - 5 * c)) & 31; }

std::vector<TColour> MedianCut(std::vector<TCell> cells, size_t wanted) {
  struct TBox {
    size_t First, Last;  // cells[First, Last)
  };
  std::vector<TBox> boxes{{0, cells.size()}};
  auto range = [&](const TBox& b, int c) {
    int lo = 31, hi = 0;
    for (size_t i = b.First; i < b.Last; ++i) {
      lo = std::min(lo, Channel(cells[i].Key, c));
      hi = std::max(hi, Channel(cells[i].Key, c));
    }
    return hi - lo;
  };
  auto weight = [&](const TBox& b) {
    uint64_t n = 0;
    for (size_t i = b.First; i < b.Last; ++i) n += cells[i].Count;
    return n;
  };
  while (boxes.size() < wanted) {
    // Split the box with the most pixels times the widest channel range.
    size_t pick = boxes.size();
    double bestScore = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].Last - boxes[i].First < 2) continue;
      const int r = std::max({range(boxes[i], 0), range(boxes[i], 1), range(boxes[i], 2)});
      const double score = static_cast<double>(weight(boxes[i])) * r;
      if (score > bestScore) {
        bestScore = score;
        pick = i;
      }
    }
    if (pick == boxes.size()) break;
    TBox b = boxes[pick];
    int axis = 0;
    for (int c = 1; c < 3; ++c)
      if (range(b, c) > range(b, axis)) axis = c;
    std::sort(cells.begin() + static_cast<std::ptrdiff_t>(b.First), cells.begin() + static_cast<std::ptrdiff_t>(b.Last),
              [&](const TCell& p, const TCell& q) {
                const int a = Channel(p.Key, axis), bb = Channel(q.Key, axis);
                return a != bb ? a < bb : p.Key < q.Key;
              });
    const uint64_t total = weight(b);
    uint64_t run = 0;
    size_t split = b.First + 1;
    for (size_t i = b.First; i + 1 < b.Last; ++i) {
      run += cells[i].Count;
      split = i + 1;
      if (2 * run >= total) break;
    }
    boxes[pick] = {b.First, split};
    boxes.push_back({split, b.Last});
  }
  std::vector<TColour> palette;
  for (const auto& b : boxes) {
    double n = 0, r = 0, g = 0, bl = 0;
    for (size_t i = b.First; i < b.Last; ++i) {
      n += cells[i].Count;
      r += cells[i].R;
      g += cells[i].G;
      bl += cells[i].B;
    }
    palette.push_back({r / n, g / n, bl / n});
  }
  return palette;
}

struct TRgb {
  uint8_t R = 0, G = 0, B = 0;
};

// The bytes as the body of a C++ array initialiser, 32 a line.
std::string ArrayBody(const std::vector<uint8_t>& bytes) {
  std::string text;
  char buf[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned>(bytes[i]));
    text += buf;
    if (i % 32 == 31) text += '\n';
  }
  return text;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkoverlay OUT.cpp\n");
    return 2;
  }

  // Draw: premultiplied colour and coverage per pixel.
  std::vector<TColour> colour(static_cast<size_t>(HalfWidth) * Height);
  std::vector<double> coverage(colour.size());
  constexpr int n = Supersample * Supersample;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < HalfWidth; ++x) {
      TColour sum;
      int covered = 0;
      for (int j = 0; j < Supersample; ++j) {
        for (int i = 0; i < Supersample; ++i) {
          const TSample s = Sample(x + (i + 0.5) / Supersample, y + (j + 0.5) / Supersample);
          if (!s.Opaque) continue;
          ++covered;
          sum.R += s.C.R;
          sum.G += s.C.G;
          sum.B += s.C.B;
        }
      }
      const size_t at = static_cast<size_t>(y) * HalfWidth + x;
      colour[at] = Scale(sum, 1.0 / n);
      coverage[at] = static_cast<double>(covered) / n;
    }
  }

  // Palette: 64 greys for the mask (black and white among them), then the
  // drawing's own colours.
  constexpr int Greys = 64;
  std::array<TRgb, 256> palette{};
  for (int i = 0; i < Greys; ++i) {
    const auto g = static_cast<uint8_t>(std::lround(i * 255.0 / (Greys - 1)));
    palette[i] = {g, g, g};
  }
  std::vector<TCell> cells(32768);
  for (int k = 0; k < 32768; ++k) cells[k].Key = k;
  for (size_t i = 0; i < colour.size(); ++i) {
    if (coverage[i] == 0) continue;
    const TColour& c = colour[i];
    const int key = (static_cast<int>(c.R) >> 3) << 10 | (static_cast<int>(c.G) >> 3) << 5 | (static_cast<int>(c.B) >> 3);
    cells[key].Count++;
    cells[key].R += c.R;
    cells[key].G += c.G;
    cells[key].B += c.B;
  }
  cells.erase(std::remove_if(cells.begin(), cells.end(), [](const TCell& c) { return c.Count == 0; }), cells.end());
  const std::vector<TColour> found = MedianCut(cells, 256 - Greys);
  for (size_t i = 0; i < found.size(); ++i) {
    palette[Greys + i] = {static_cast<uint8_t>(std::lround(found[i].R)), static_cast<uint8_t>(std::lround(found[i].G)),
                          static_cast<uint8_t>(std::lround(found[i].B))};
  }
  const int used = Greys + static_cast<int>(found.size());

  // Index every pixel: the drawing by the nearest colour (black, the
  // transparent colour, stays exactly black), the mask by the nearest grey.
  std::vector<uint8_t> index(static_cast<size_t>(Width) * Height);
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < HalfWidth; ++x) {
      const size_t at = static_cast<size_t>(y) * HalfWidth + x;
      const TColour& c = colour[at];
      int best = 0;
      if (coverage[at] > 0) {
        double bestDist = 1e300;
        for (int k = 0; k < used; ++k) {
          const double dr = c.R - palette[k].R, dg = c.G - palette[k].G, db = c.B - palette[k].B;
          const double d = dr * dr + dg * dg + db * db;
          if (d < bestDist) {
            bestDist = d;
            best = k;
          }
        }
      }
      index[static_cast<size_t>(y) * Width + x] = static_cast<uint8_t>(best);
      index[static_cast<size_t>(y) * Width + HalfWidth + x] =
          static_cast<uint8_t>(std::lround((1 - coverage[at]) * (Greys - 1)));
    }
  }

  std::vector<uint8_t> paletteBytes;
  for (const auto& p : palette) {
    paletteBytes.push_back(p.B);
    paletteBytes.push_back(p.G);
    paletteBytes.push_back(p.R);
  }
  const std::string cpp =
      "// Generated by mkoverlay: the lens overlay picture.\n"
      "extern const int GliskoOverlayWidth;\n"
      "extern const int GliskoOverlayHeight;\n"
      "extern const unsigned char GliskoOverlayPalette[];\n"
      "extern const unsigned char GliskoOverlayPixels[];\n\n"
      "const int GliskoOverlayWidth = " + std::to_string(Width) + ";\n"
      "const int GliskoOverlayHeight = " + std::to_string(Height) + ";\n"
      "// Blue, green, red of each of the 256 colours.\n"
      "const unsigned char GliskoOverlayPalette[] = {\n" + ArrayBody(paletteBytes) + "};\n"
      "// One palette index a pixel, rows top first.\n"
      "const unsigned char GliskoOverlayPixels[] = {\n" + ArrayBody(index) + "};\n";

  if (!WriteFile(argv[1], cpp)) {
    std::fprintf(stderr, "mkoverlay: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
