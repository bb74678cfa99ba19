#include "render/maploader.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "calc/city.h"
#include "calc/mapfile.h"
#include "platform/errors.h"
#include "platform/textfile.h"

#if __has_include("platform/imagefile.h")
#include "platform/imagefile.h"
#define GLISKO_RENDER_PLATFORM_IMAGEFILE 1
#elif defined(GLISKO_HAVE_QTGUI)
#include <QImage>
#include <QString>
#endif

using platform::EGliskoError;

namespace {

bool StartsLikeJpeg(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw EGliskoError(platform::FormatMessage("Cannot open file %s", path));
  unsigned char head[3] = {0, 0, 0};
  const size_t got = std::fread(head, 1, 3, file.get());
  return got == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

#ifndef GLISKO_RENDER_PLATFORM_IMAGEFILE
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    throw EGliskoError(platform::FormatMessage("Cannot create file %s", path));
  }
  if (std::fclose(file.release()) != 0) throw EGliskoError(platform::FormatMessage("Cannot create file %s", path));
}

void PutLittle(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
#endif

}  // namespace

TLoadedMap LoadMap(const std::string& path, TMipMapMap& map) {
  TLoadedMap loaded;
  if (StartsLikeJpeg(path)) {
    loaded.ImagePath = path;
  } else {
    TMapFile file = ReadMapFile(path);
    loaded.ImagePath = file.ImagePath;
    loaded.Entries = std::move(file.Entries);
    const std::string dir = platform::ExtractFileDir(path);
    if (!loaded.ImagePath.empty() && loaded.ImagePath[0] != '/' && !dir.empty()) {
      loaded.ImagePath = dir + "/" + loaded.ImagePath;
    }
  }
  const double start = NowMilliseconds();
  map.LoadFromJPEG(loaded.ImagePath);
  loaded.DecodeMilliseconds = NowMilliseconds() - start;
  return loaded;
}

TViewPoint CityView(const TLoadedMap& loaded, const std::string& name) {
  for (const auto& entry : loaded.Entries) {
    const TCity city = ParseCityLine(entry);
    if (city.Name == name) return TViewPoint{double(city.X), double(city.Y), double(city.Altitude)};
  }
  throw EGliskoError("No city named '" + name + "' in the map file");
}

TViewPoint ParseViewOption(const std::string& option, const std::string& text) {
  double v[3];
  const char* p = text.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    v[i] = std::strtod(p, &end);
    const char want = i < 2 ? ',' : '\0';
    if (end == p || *end != want) throw EGliskoError(option + " wants X,Y,ALTITUDE, not '" + text + "'");
    p = end + 1;
  }
  return TViewPoint{v[0], v[1], v[2]};
}

void ParseSizeOption(const std::string& option, const std::string& text, int& width, int& height) {
  const auto x = text.find('x');
  if (x == std::string::npos) throw EGliskoError(option + " wants WIDTHxHEIGHT, not '" + text + "'");
  width = ParseIntOption(option, text.substr(0, x));
  height = ParseIntOption(option, text.substr(x + 1));
  if (width <= 0 || height <= 0) throw EGliskoError(option + " wants a positive size, not '" + text + "'");
}

int ParseIntOption(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < -65536 * 1024L || v > 65536 * 1024L) {
    throw EGliskoError(option + " wants an integer, not '" + text + "'");
  }
  return static_cast<int>(v);
}

void WriteImage(const std::string& path, const platform::TBitmap& bitmap) {
#ifdef GLISKO_RENDER_PLATFORM_IMAGEFILE
  platform::WriteBitmapFile(path, bitmap);
#else
  const std::string ext = Lower(platform::ExtractFileExt(path));
  const int w = bitmap.Width();
  const int h = bitmap.Height();
  if (ext == ".ppm") {
    std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < w; ++x) {
        out.push_back(static_cast<char>(row[3 * x + 2]));
        out.push_back(static_cast<char>(row[3 * x + 1]));
        out.push_back(static_cast<char>(row[3 * x]));
      }
    }
    WriteBytes(path, out);
  } else if (ext == ".bmp") {
    const uint32_t stride = static_cast<uint32_t>(platform::TBitmap::StrideFor(w));
    const uint32_t imageBytes = stride * static_cast<uint32_t>(h);
    std::string out = "BM";
    PutLittle(out, 54 + imageBytes, 4);
    PutLittle(out, 0, 4);
    PutLittle(out, 54, 4);
    PutLittle(out, 40, 4);
    PutLittle(out, static_cast<uint32_t>(w), 4);
    PutLittle(out, static_cast<uint32_t>(h), 4);  // positive: rows bottom-up
    PutLittle(out, 1, 2);
    PutLittle(out, 24, 2);
    PutLittle(out, 0, 4);
    PutLittle(out, imageBytes, 4);
    PutLittle(out, 2835, 4);
    PutLittle(out, 2835, 4);
    PutLittle(out, 0, 4);
    PutLittle(out, 0, 4);
    for (int y = h - 1; y >= 0; --y) {
      std::string row(reinterpret_cast<const char*>(bitmap.ScanLine(y)), 3 * static_cast<size_t>(w));
      row.resize(stride, '\0');
      out += row;
    }
    WriteBytes(path, out);
#ifdef GLISKO_HAVE_QTGUI
  } else if (ext == ".png") {
    const QImage image(bitmap.Bits(), w, h, static_cast<qsizetype>(bitmap.Stride()), QImage::Format_BGR888);
    if (!image.save(QString::fromStdString(path), "PNG")) {
      throw EGliskoError(platform::FormatMessage("Cannot create file %s", path));
    }
#endif
  } else {
    throw EGliskoError("Unknown picture format '" + ext + "' (use .bmp, .ppm or .png)");
  }
#endif
}

double NowMilliseconds() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
