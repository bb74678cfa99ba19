// Generates the sample map that ships with Glisko: a made-up landscape with a
// labelled coordinate grid and the places listed in a map file, as one large
// JPEG. Deterministic: the same input gives the same picture on every run.
//
//   mksample <map file> <output.jpg> [width height]
//   mksample --check <map file> <image.jpg>
//
// The map file's city entries, read by the viewer's own reader, say where the
// place symbols go, so the picture and the list of places cannot drift apart. The
// picture is made and compressed in bands of rows, so the memory needed stays
// a few megabytes whatever its size.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "calc/map/city.h"
#include "calc/map/mapfile.h"
#include "font5x7.h"
#include "platform/errors.h"

namespace mksample {
namespace {

constexpr int kDefaultWidth = 8192;
constexpr int kDefaultHeight = 4096;
constexpr int kBand = 64;          // rows made and compressed at a time
constexpr int kQuality = 85;
constexpr int kFineGrid = 128;     // spacing of the thin grid lines, in pixels
constexpr int kMajorGrid = 1024;   // spacing of the strong grid lines

struct TPlace {
  std::string Name;
  int X = 0;         // level-0 map pixels
  int Y = 0;         // level-0 map pixels
  int Altitude = 0;  // level-0 pixels across the view of the place

  // Symbol and label grow with the altitude at which the place is shown, so
  // that each reads about the same in its own view.
  int LabelScale() const { return std::clamp(Altitude / 250, 3, 14); }
  int SymbolRadius() const { return std::max(11, 2 * LabelScale() + 4); }
};

struct TRgb {
  float R, G, B;
};

TRgb Mix(const TRgb& a, const TRgb& b, float t) {
  return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t};
}

float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

float SmoothStep(float t) { return t * t * (3 - 2 * t); }

// ---------------------------------------------------------------- places

// The places of a map file: its city entries, read as the viewer reads them.
// An entry whose number does not fit is skipped: the viewer could not fly
// there either.
std::vector<TPlace> ReadPlaces(const char* path, bool& ok) {
  std::vector<TPlace> places;
  TMapFile file;
  try {
    file = ReadMapFile(path);
  } catch (const platform::EGliskoError&) {
    ok = false;
    return places;
  }
  ok = true;
  for (const std::string& entry : file.Entries) {
    try {
      const TCity city = ParseCityLine(entry);
      places.push_back(TPlace{city.Name, city.X, city.Y, city.Altitude});
    } catch (const platform::EGliskoError&) {
    }
  }
  return places;
}

// ---------------------------------------------------------------- noise

uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// A lattice value in [-1, 1].
float LatticeValue(int32_t x, int32_t y, uint32_t seed) {
  return static_cast<float>(Hash(x, y, seed) & 0xFFFFFF) * (2.0f / 16777215.0f) - 1.0f;
}

// Value noise with a stored lattice, for the coarse octaves that are looked
// up at warped (non-integer) positions. Covers a margin around the image so
// that warped positions stay inside.
class TLatticeNoise {
 public:
  TLatticeNoise(int width, int height, int period, uint32_t seed)
      : FPeriod(static_cast<float>(period)) {
    FCols = (width + 2 * kMargin) / period + 3;
    FRows = (height + 2 * kMargin) / period + 3;
    FValues.resize(static_cast<size_t>(FCols) * FRows);
    for (int j = 0; j < FRows; ++j)
      for (int i = 0; i < FCols; ++i) FValues[static_cast<size_t>(j) * FCols + i] = LatticeValue(i, j, seed);
  }

  float At(float x, float y) const {  // x, y in image pixels
    const float gx = (x + kMargin) / FPeriod, gy = (y + kMargin) / FPeriod;
    int ix = static_cast<int>(std::floor(gx)), iy = static_cast<int>(std::floor(gy));
    float fx = gx - ix, fy = gy - iy;
    if (ix < 0) ix = 0, fx = 0;
    if (iy < 0) iy = 0, fy = 0;
    if (ix > FCols - 2) ix = FCols - 2, fx = 1;
    if (iy > FRows - 2) iy = FRows - 2, fy = 1;
    const float* p = &FValues[static_cast<size_t>(iy) * FCols + ix];
    const float sx = SmoothStep(fx), sy = SmoothStep(fy);
    const float top = p[0] + (p[1] - p[0]) * sx;
    const float bottom = p[FCols] + (p[FCols + 1] - p[FCols]) * sx;
    return top + (bottom - top) * sy;
  }

 private:
  static constexpr int kMargin = 1024;  // image pixels of lattice beyond each edge
  float FPeriod;                        // image pixels between lattice points
  int FCols = 0, FRows = 0;
  std::vector<float> FValues;
};

// Value noise of a fine octave at integer pixels, unwarped: one row at a
// time, interpolated vertically once per lattice column, so a pixel costs
// one horizontal interpolation.
class TRowNoise {
 public:
  TRowNoise(int width, int period, uint32_t seed) : FPeriod(period), FSeed(seed) {
    FColumn.resize(width / period + 2);
    FWeight.resize(period);
    for (int i = 0; i < period; ++i) FWeight[i] = SmoothStep(static_cast<float>(i) / period);
  }

  void SetRow(int y) {
    const int j = y / FPeriod;
    const float sy = FWeight[y % FPeriod];
    for (size_t i = 0; i < FColumn.size(); ++i) {
      const float a = LatticeValue(static_cast<int>(i), j, FSeed);
      const float b = LatticeValue(static_cast<int>(i), j + 1, FSeed);
      FColumn[i] = a + (b - a) * sy;
    }
  }

  float At(int x) const {
    const int i = x / FPeriod;
    return FColumn[i] + (FColumn[i + 1] - FColumn[i]) * FWeight[x % FPeriod];
  }

 private:
  int FPeriod;
  uint32_t FSeed;
  std::vector<float> FColumn;  // this row's values at the lattice columns
  std::vector<float> FWeight;  // smooth weights by position within a cell
};

// ---------------------------------------------------------------- terrain

struct TFields {
  float Height;  // sea level at 0, about -1 to 1
  float River;   // distance-like: rivers where small
  float Lake;    // lakes where above a threshold
  float Forest;  // forests where above a threshold
};

class TTerrain {
 public:
  TTerrain(int width, int height) : FWidth(width), FHeight(height) {
    uint32_t seed = 1;
    for (int period = 2048; period >= 64; period /= 2) FCoarse.emplace_back(width, height, period, seed++);
    for (int period = 32; period >= 2; period /= 2) FFine.emplace_back(width, period, seed++);
    for (int period : {1024, 512}) {
      FWarpX.emplace_back(width, height, period, seed++);
      FWarpY.emplace_back(width, height, period, seed++);
    }
    for (int period : {1024, 512, 128}) FRiver.emplace_back(width, height, period, seed++);
    for (int period : {256, 128}) FLake.emplace_back(width, height, period, seed++);
    for (int period : {512, 128}) FForest.emplace_back(width, height, period, seed++);
  }

  // Fills one row of fields.
  void Row(int y, TFields* out) {
    for (TRowNoise& n : FFine) n.SetRow(y);
    const float fy = static_cast<float>(y);
    for (int x = 0; x < FWidth; ++x) {
      const float fx = static_cast<float>(x);
      const float wx = fx + 280.0f * (FWarpX[0].At(fx, fy) + 0.5f * FWarpX[1].At(fx, fy));
      const float wy = fy + 280.0f * (FWarpY[0].At(fx, fy) + 0.5f * FWarpY[1].At(fx, fy));
      float h = 0, amplitude = 1;
      for (const TLatticeNoise& n : FCoarse) {
        h += amplitude * n.At(wx, wy);
        amplitude *= 0.5f;
      }
      for (const TRowNoise& n : FFine) {
        h += amplitude * n.At(x);
        amplitude *= 0.5f;
      }
      // Open sea along the borders, so the land forms islands and a continent.
      const float edge = std::min(std::min(fx, FWidth - 1 - fx), std::min(fy, FHeight - 1 - fy));
      h -= 0.9f * (1 - SmoothStep(Clamp01(edge / 700.0f)));
      TFields& f = out[x];
      f.Height = h - 0.16f;
      f.River = std::fabs(FRiver[0].At(wx, wy) + 0.5f * FRiver[1].At(wx, wy) + 0.12f * FRiver[2].At(fx, fy));
      f.Lake = FLake[0].At(fx, fy) + 0.5f * FLake[1].At(fx, fy);
      f.Forest = FForest[0].At(fx, fy) + 0.45f * FForest[1].At(fx, fy);
    }
  }

 private:
  int FWidth, FHeight;
  std::vector<TLatticeNoise> FCoarse, FWarpX, FWarpY, FRiver, FLake, FForest;
  std::vector<TRowNoise> FFine;
};

constexpr TRgb kDeep{22, 52, 120}, kShallow{88, 156, 212}, kLake{70, 130, 200};
constexpr TRgb kSand{224, 210, 150}, kGrass{138, 186, 88}, kMeadow{112, 166, 72};
constexpr TRgb kHills{166, 168, 100}, kDry{160, 136, 92}, kRock{132, 120, 110};
constexpr TRgb kScree{150, 144, 140}, kSnow{246, 247, 252};
constexpr TRgb kForest{46, 104, 44}, kCrown{26, 74, 30};

// Colour of land at relative height t (0 at the coast, 1 at the peaks).
TRgb LandColour(float t) {
  if (t < 0.02f) return Mix(kSand, kGrass, t / 0.02f);
  if (t < 0.25f) return Mix(kGrass, kMeadow, (t - 0.02f) / 0.23f);
  if (t < 0.45f) return Mix(kMeadow, kHills, (t - 0.25f) / 0.2f);
  if (t < 0.6f) return Mix(kHills, kDry, (t - 0.45f) / 0.15f);
  if (t < 0.75f) return Mix(kDry, kRock, (t - 0.6f) / 0.15f);
  if (t < 0.86f) return Mix(kRock, kScree, (t - 0.75f) / 0.11f);
  return Mix(kScree, kSnow, Clamp01((t - 0.86f) / 0.04f));
}

// A tree crown somewhere in every 6 x 6 cell: texture that shows when zoomed
// all the way in.
bool InCrown(int x, int y) {
  const int cx = x / 6, cy = y / 6;
  const uint32_t h = Hash(cx, cy, 977);
  const int ox = cx * 6 + 2 + static_cast<int>(h & 1), oy = cy * 6 + 2 + static_cast<int>((h >> 1) & 1);
  const int dx = x - ox, dy = y - oy;
  return dx * dx + dy * dy <= 3 + static_cast<int>((h >> 2) & 1);
}

// ---------------------------------------------------------------- band canvas

// The rows [Top, Top + Rows) of the picture, RGB, with drawing clipped to them.
class TBand {
 public:
  TBand(int width) : FWidth(width), FPixels(static_cast<size_t>(width) * kBand * 3) {}

  void Start(int top, int rows) {
    FTop = top;
    FRows = rows;
  }
  int Top() const { return FTop; }
  int Rows() const { return FRows; }
  uint8_t* Row(int y) { return &FPixels[static_cast<size_t>(y - FTop) * FWidth * 3]; }

  void Blend(int x, int y, const TRgb& c, float alpha) {
    if (x < 0 || x >= FWidth || y < FTop || y >= FTop + FRows) return;
    uint8_t* p = Row(y) + x * 3;
    p[0] = static_cast<uint8_t>(std::lround(p[0] + (c.R - p[0]) * alpha));
    p[1] = static_cast<uint8_t>(std::lround(p[1] + (c.G - p[1]) * alpha));
    p[2] = static_cast<uint8_t>(std::lround(p[2] + (c.B - p[2]) * alpha));
  }

  void FillRect(int left, int top, int right, int bottom, const TRgb& c, float alpha) {
    top = std::max(top, FTop);
    bottom = std::min(bottom, FTop + FRows);
    left = std::max(left, 0);
    right = std::min(right, FWidth);
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) Blend(x, y, c, alpha);
  }

 private:
  int FWidth;
  int FTop = 0;   // picture row of the band's first row
  int FRows = 0;  // rows in use
  std::vector<uint8_t> FPixels;
};

struct TLabel {
  int X, Y;  // top left corner of the first glyph, picture pixels
  int Scale;
  int Halo;  // pixels of light border around each glyph pixel
  std::string Text;
  TRgb Ink;
  float InkAlpha;
  float HaloAlpha;

  int Bottom() const { return Y + 7 * Scale + Halo; }
  int TopEdge() const { return Y - Halo; }
};

int TextWidth(const std::string& text, int scale) { return static_cast<int>(text.size()) * 6 * scale - scale; }

void DrawLabel(TBand& band, const TLabel& label) {
  if (label.Bottom() <= band.Top() || label.TopEdge() >= band.Top() + band.Rows()) return;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0 && label.Halo == 0) continue;
    int x = label.X;
    for (char c : label.Text) {
      const TGlyph& glyph = GlyphOf(c);
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col) {
          if (glyph.Rows[row][col] != '#') continue;
          const int px = x + col * label.Scale, py = label.Y + row * label.Scale;
          if (pass == 0)
            band.FillRect(px - label.Halo, py - label.Halo, px + label.Scale + label.Halo,
                          py + label.Scale + label.Halo, TRgb{255, 255, 250}, label.HaloAlpha);
          else
            band.FillRect(px, py, px + label.Scale, py + label.Scale, label.Ink, label.InkAlpha);
        }
      x += 6 * label.Scale;
    }
  }
}

// A place: a red disc with a dark rim and a white centre.
void DrawSymbol(TBand& band, const TPlace& place) {
  const int r = place.SymbolRadius();
  const float centre = std::max(3.5f, r * 0.3f);
  for (int y = std::max(place.Y - r - 1, band.Top()); y <= place.Y + r + 1 && y < band.Top() + band.Rows(); ++y)
    for (int x = place.X - r - 1; x <= place.X + r + 1; ++x) {
      const float d = std::hypot(static_cast<float>(x - place.X), static_cast<float>(y - place.Y));
      if (d <= centre)
        band.Blend(x, y, TRgb{255, 255, 255}, 1);
      else if (d <= r - 2.5f)
        band.Blend(x, y, TRgb{220, 24, 24}, 1);
      else if (d <= r + 0.5f)
        band.Blend(x, y, TRgb{40, 10, 10}, 1);
    }
}

std::vector<TLabel> MakeLabels(int width, int height, const std::vector<TPlace>& places) {
  std::vector<TLabel> labels;
  for (int y = 0; y < height; y += kFineGrid)
    for (int x = 0; x < width; x += kFineGrid) {
      const std::string text = std::to_string(x) + "," + std::to_string(y);
      if (x % kMajorGrid == 0 && y % kMajorGrid == 0)
        labels.push_back({x + 7, y + 7, 3, 2, text, TRgb{20, 20, 70}, 1.0f, 0.7f});
      else
        labels.push_back({x + 3, y + 3, 1, 1, text, TRgb{25, 25, 25}, 0.85f, 0.45f});
    }
  for (const TPlace& place : places) {
    const int scale = place.LabelScale(), gap = place.SymbolRadius() + 2 * scale;
    int x = place.X + gap;
    if (x + TextWidth(place.Name, scale) > width - 4) x = place.X - gap - TextWidth(place.Name, scale);
    labels.push_back(
        {x, place.Y - 7 * scale / 2, scale, std::max(3, scale / 2), place.Name, TRgb{10, 10, 10}, 1.0f, 0.8f});
  }
  return labels;
}

// ---------------------------------------------------------------- output

int Generate(const char* placesPath, const char* outPath, int width, int height) {
  bool ok = false;
  const std::vector<TPlace> places = ReadPlaces(placesPath, ok);
  if (!ok) {
    std::fprintf(stderr, "mksample: cannot read %s\n", placesPath);
    return 1;
  }
  const std::string tempPath = std::string(outPath) + ".part";
  FILE* out = std::fopen(tempPath.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "mksample: cannot create %s\n", tempPath.c_str());
    return 1;
  }

  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);

  TTerrain terrain(width, height);
  const std::vector<TLabel> labels = MakeLabels(width, height, places);
  TBand band(width);
  // Fields of the band's rows plus one row above and below, for the slopes.
  std::vector<TFields> fields(static_cast<size_t>(width) * (kBand + 2));
  const TRgb gridInk{30, 24, 60};

  for (int top = 0; top < height; top += kBand) {
    const int rows = std::min(kBand, height - top);
    band.Start(top, rows);
    for (int i = 0; i < rows + 2; ++i) {
      const int y = std::clamp(top - 1 + i, 0, height - 1);
      terrain.Row(y, &fields[static_cast<size_t>(i) * width]);
    }
    for (int i = 0; i < rows; ++i) {
      const int y = top + i;
      const TFields* above = &fields[static_cast<size_t>(i) * width];
      const TFields* here = above + width;
      const TFields* below = here + width;
      uint8_t* pixel = band.Row(y);
      for (int x = 0; x < width; ++x, pixel += 3) {
        const TFields& f = here[x];
        const float h = f.Height;
        TRgb c;
        if (h < 0) {
          c = Mix(kShallow, kDeep, Clamp01(-h / 0.35f));
        } else {
          const float t = Clamp01(h / 1.15f);
          const float riverWidth = 0.022f * (1 - t / 0.5f);
          if (f.Lake > 0.68f && t > 0.04f && t < 0.45f) {
            c = kLake;
          } else if (f.River < riverWidth) {
            c = Mix(kShallow, kLake, 0.5f);
          } else {
            c = LandColour(t);
            if (f.Forest > 0.12f && t > 0.03f && t < 0.58f)
              c = InCrown(x, y) ? kCrown : kForest;
            // Light from the north-west on a relief that grows with height.
            const float relief = 180.0f + 700.0f * t;
            const float dx = (here[std::min(x + 1, width - 1)].Height - here[std::max(x - 1, 0)].Height) * 0.5f;
            const float dy = (below[x].Height - above[x].Height) * 0.5f;
            const float nx = -dx * relief, ny = -dy * relief;
            const float lambert = (-nx - ny + 1.2f) / (std::sqrt(nx * nx + ny * ny + 1) * 1.8547f);
            const float light = 0.55f + 0.65f * Clamp01(lambert);
            c = {c.R * light, c.G * light, c.B * light};
          }
        }
        // The coordinate grid.
        const int mx = x % kMajorGrid, my = y % kMajorGrid;
        if (mx <= 1 || mx == kMajorGrid - 1 || my <= 1 || my == kMajorGrid - 1)
          c = Mix(c, gridInk, 0.6f);
        else if (x % kFineGrid == 0 || y % kFineGrid == 0)
          c = Mix(c, gridInk, 0.25f);
        pixel[0] = static_cast<uint8_t>(std::clamp(std::lround(c.R), 0L, 255L));
        pixel[1] = static_cast<uint8_t>(std::clamp(std::lround(c.G), 0L, 255L));
        pixel[2] = static_cast<uint8_t>(std::clamp(std::lround(c.B), 0L, 255L));
      }
    }
    for (const TLabel& label : labels) DrawLabel(band, label);
    for (const TPlace& place : places) DrawSymbol(band, place);
    for (int i = 0; i < rows; ++i) {
      JSAMPROW row = band.Row(top + i);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  const bool written = std::fflush(out) == 0 && !std::ferror(out);
  std::fclose(out);
  if (!written || std::rename(tempPath.c_str(), outPath) != 0) {
    std::fprintf(stderr, "mksample: cannot write %s\n", outPath);
    std::remove(tempPath.c_str());
    return 1;
  }
  return 0;
}

// Decodes the picture and checks that every place of the map file lies on it
// and that its symbol is there: a white centre inside a red disc.
int Check(const char* placesPath, const char* imagePath) {
  bool ok = false;
  const std::vector<TPlace> places = ReadPlaces(placesPath, ok);
  if (!ok || places.empty()) {
    std::fprintf(stderr, "mksample: no places in %s\n", placesPath);
    return 1;
  }
  FILE* in = std::fopen(imagePath, "rb");
  if (!in) {
    std::fprintf(stderr, "mksample: cannot open %s\n", imagePath);
    return 1;
  }
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, in);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const int width = static_cast<int>(cinfo.output_width), height = static_cast<int>(cinfo.output_height);
  int failures = 0;
  if (width < kDefaultWidth || height < kDefaultHeight) {
    std::fprintf(stderr, "mksample: %s is only %d x %d\n", imagePath, width, height);
    ++failures;
  }
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  std::vector<int> found(places.size(), 0);
  for (int y = 0; y < height; ++y) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    for (size_t i = 0; i < places.size(); ++i) {
      const TPlace& place = places[i];
      if (place.X >= width) continue;
      auto at = [&](int x) { return &row[static_cast<size_t>(std::clamp(x, 0, width - 1)) * 3]; };
      if (y == place.Y) {
        const uint8_t* centre = at(place.X);
        if (centre[0] > 200 && centre[1] > 200 && centre[2] > 200) found[i] |= 1;
      }
      const int ring = place.SymbolRadius() / 2 + 1;  // between the white centre and the rim
      if (y == place.Y + ring || y == place.Y - ring) {
        const uint8_t* disc = at(place.X);
        if (disc[0] > 150 && disc[1] < 90 && disc[2] < 90) found[i] |= (y < place.Y ? 2 : 4);
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(in);
  for (size_t i = 0; i < places.size(); ++i)
    if (found[i] != 7) {
      std::fprintf(stderr, "mksample: no symbol of %s at %d, %d\n", places[i].Name.c_str(), places[i].X,
                   places[i].Y);
      ++failures;
    }
  if (failures == 0) std::printf("%zu places found on a %d x %d picture\n", places.size(), width, height);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace mksample

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--check") == 0) return mksample::Check(argv[2], argv[3]);
  if (argc == 3 || argc == 5) {
    int width = mksample::kDefaultWidth, height = mksample::kDefaultHeight;
    if (argc == 5) {
      width = std::atoi(argv[3]);
      height = std::atoi(argv[4]);
    }
    if (width < 1 || height < 1 || width > 65500 || height > 65500) {
      std::fprintf(stderr, "mksample: bad size\n");
      return 2;
    }
    return mksample::Generate(argv[1], argv[2], width, height);
  }
  std::fprintf(stderr,
               "usage: mksample <map file> <output.jpg> [width height]\n"
               "       mksample --check <map file> <image.jpg>\n");
  return 2;
}
