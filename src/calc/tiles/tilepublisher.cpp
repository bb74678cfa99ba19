#include "calc/tiles/tilepublisher.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "calc/tiles/tiledescription.h"
#include "calc/tiles/tilesource.h"
#include "platform/errors.h"
#include "calc/decode/imagefile.h"
#include "platform/messagename.h"

using platform::EGliskoError;
using platform::TBitmap;
namespace fs = std::filesystem;

namespace {

const char* LayoutName(TTileLayout layout) { return layout == TTileLayout::DeepZoom ? "dzi" : "iiif3"; }

[[noreturn]] void Refuse(const fs::path& folder, const std::string& reason) {
  throw EGliskoError("Cannot write the pyramid " + platform::MessageFileName(folder.string()),
                     platform::MessageFileName(folder.string()) + "\n" + reason);
}

std::string SystemReason(int error) { return std::strerror(error); }

// Glisko's levels 0 to count - 1: the pyramid's own, then further halvings
// of its coarsest level by the same builder, so every level is the one the
// viewer would make. Levels past the last non-empty one are empty.
class TGliskoLevels {
 public:
  TGliskoLevels(const TMipMapMap& map, int count) : FMap(map) {
    const TMipMapMap* from = &map;
    for (int k = TMipMapMap::LevelCount; k < count && !from->Level(TMipMapMap::LevelCount - 1).Empty();
         k += TMipMapMap::LevelCount - 1) {
      auto next = std::make_unique<TMipMapMap>();
      next->LoadFromBitmap(from->Level(TMipMapMap::LevelCount - 1));
      FMore.push_back(std::move(next));
      from = FMore.back().get();
    }
  }
  // Level k in level-k pixels (floor sizes); an empty bitmap past the last.
  const TBitmap& Level(int k) const {
    if (k < TMipMapMap::LevelCount) return FMap.Level(k);
    const size_t chain = static_cast<size_t>(k - 1) / (TMipMapMap::LevelCount - 1) - 1;
    if (chain >= FMore.size()) return FEmpty;
    return FMore[chain]->Level((k - 1) % (TMipMapMap::LevelCount - 1) + 1);
  }

 private:
  const TMipMapMap& FMap;
  std::vector<std::unique_ptr<TMipMapMap>> FMore;  // each: levels 0..7 = Glisko levels 7(i+1) .. 7(i+1)+7
  TBitmap FEmpty;
};

// The part rect of a published level (level-k pixels, on the layout's
// grid) cut from Glisko's level (floor sizes): what the level lacks is black.
TBitmap CutTile(const TBitmap& level, const TLevelRect& rect) {
  TBitmap tile;
  tile.SetSizeUninitialized(static_cast<int>(rect.Width), static_cast<int>(rect.Height));
  const int64_t have = std::clamp<int64_t>(level.Width() - rect.X, 0, rect.Width);  // pixels of a row the level holds
  for (int r = 0; r < tile.Height(); ++r) {
    uint8_t* out = tile.ScanLine(r);
    const int64_t row = rect.Y + r;
    const int64_t copied = row < level.Height() ? have : 0;
    if (copied > 0) {
      std::memcpy(out, level.ScanLine(static_cast<int>(row)) + 3 * rect.X, static_cast<size_t>(3 * copied));
    }
    std::memset(out + 3 * copied, 0, static_cast<size_t>(tile.Stride() - 3 * copied));
  }
  return tile;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void WriteTextFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) throw EGliskoError("Cannot write file " + platform::MessageFileName(path.string()));
}

// The folder and those above it that are missing; another thread may make
// the same ones at the same time.
void MakeFolders(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return;
  if (errno == ENOENT && path.has_parent_path() && path.parent_path() != path) {
    MakeFolders(path.parent_path());
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return;
  }
  throw EGliskoError("Cannot make folder " + platform::MessageFileName(path.string()), SystemReason(errno));
}

// An IIIF region folder's name: four runs of digits joined by commas.
bool IsRegionName(const std::string& name) {
  int runs = 0;
  bool inRun = false;
  for (const char c : name) {
    if (c >= '0' && c <= '9') {
      if (!inRun) ++runs;
      inRun = true;
    } else if (c == ',' && inRun && runs < 4) {
      inRun = false;
    } else {
      return false;
    }
  }
  return runs == 4 && inRun;
}

// The names a pyramid written here holds at its top, in either layout.
bool IsPyramidEntry(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  const bool folder = entry.is_directory() && !entry.is_symlink();
  const bool file = entry.is_regular_file() && !entry.is_symlink();
  if (name == TTilePublisher::MarkerName || name == "info.json" ||
      (name.size() > 4 && name.compare(name.size() - 4, 4, ".dzi") == 0)) {
    return file;
  }
  if (name.size() > 6 && name.compare(name.size() - 6, 6, "_files") == 0) return folder;
  return folder && IsRegionName(name);
}

// Throws unless target may be replaced: missing, an empty folder, or a
// pyramid written here before.
void CheckTarget(const fs::path& target) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(target, error);
  if (!fs::exists(status)) return;
  if (!fs::is_directory(status)) Refuse(target, "it is a file, not a folder");
  bool marked = false, empty = true;
  for (const auto& entry : fs::directory_iterator(target)) {
    empty = false;
    if (!IsPyramidEntry(entry)) {
      Refuse(target, "the folder is not empty and holds " + platform::MessageFileName(entry.path().filename().string()) +
                         ", which is no part of a pyramid that glisko-render wrote");
    }
    if (entry.path().filename() == TTilePublisher::MarkerName) marked = true;
  }
  if (!empty && !marked) Refuse(target, "the folder is not empty and is no pyramid that glisko-render wrote");
}

// Writes every tile of the given levels; tiles are independent, so they are
// shared among a few threads (PNG encoding is most of the time).
class TTileWriter {
 public:
  struct TJob {
    const TBitmap* Level;  // Glisko's level, floor sizes
    TLevelRect Rect;       // the tile in the published level, level-k pixels
    fs::path File;         // where it goes; its folders are made first
  };

  void Add(TJob job) { FJobs.push_back(std::move(job)); }

  void Run() {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { Work(); });
    for (auto& w : workers) w.join();
    if (FError) std::rethrow_exception(FError);
  }

 private:
  void Work() {
    for (size_t i; !FFailed.load() && (i = FNext.fetch_add(1)) < FJobs.size();) {
      try {
        const TJob& job = FJobs[i];
        MakeFolders(job.File.parent_path());
        platform::WriteBitmapFile(job.File.string(), CutTile(*job.Level, job.Rect));
      } catch (...) {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FError) FError = std::current_exception();
        FFailed = true;
      }
    }
  }

  std::vector<TJob> FJobs;
  std::atomic<size_t> FNext{0};
  std::atomic<bool> FFailed{false};
  std::mutex FLock;
  std::exception_ptr FError;  // the first failure, guarded by FLock
};

// Writes the whole pyramid into folder (new and empty), the description last.
void WritePyramid(const TMipMapMap& map, const fs::path& folder, const TTilePublisher::TOptions& options) {
  const int64_t width = map.ImageWidth(), height = map.ImageHeight();
  const int tile = options.TileSize;
  const int levels = TTilePublisher::LevelCount(options.Layout, width, height, tile);
  const TGliskoLevels glisko(map, levels);
  // Tiles are named as a reader of the layout names them.
  const TTileSource names(
      TTileDescription{options.Layout == TTileLayout::DeepZoom ? TTileProtocol::DeepZoom : TTileProtocol::Iiif3,
                       width, height, tile, tile, 0, levels, "png"},
      (options.Layout == TTileLayout::DeepZoom ? folder / options.Name : folder).string());
  TTileWriter writer;
  for (int k = 0; k < levels; ++k) {
    for (int64_t row = 0; row < names.Rows(k); ++row) {
      for (int64_t column = 0; column < names.Columns(k); ++column) {
        writer.Add({&glisko.Level(k), names.TileRect(k, column, row), names.TileAddress(k, column, row)});
      }
    }
  }
  writer.Run();

  WriteTextFile(folder / TTilePublisher::MarkerName,
                std::string("A pyramid written by glisko-render tiles; it may replace this folder.\nlayout ") +
                    LayoutName(options.Layout) + "\n");
  if (options.Layout == TTileLayout::DeepZoom) {
    WriteTextFile(folder / (options.Name + ".dzi"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"png\" Overlap=\"0\" TileSize=\"" +
                      std::to_string(tile) + "\">\n  <Size Width=\"" + std::to_string(width) + "\" Height=\"" +
                      std::to_string(height) + "\"/>\n</Image>\n");
  } else {
    std::string factors;
    for (int k = 0; k < levels; ++k) factors += (k ? ", " : "") + std::to_string(int64_t{1} << k);
    WriteTextFile(folder / "info.json",
                  "{\n  \"@context\": \"http://iiif.io/api/image/3/context.json\",\n  \"id\": " + JsonString(options.Id) +
                      ",\n  \"type\": \"ImageService3\",\n  \"protocol\": \"http://iiif.io/api/image\",\n"
                      "  \"profile\": \"level0\",\n  \"width\": " + std::to_string(width) +
                      ",\n  \"height\": " + std::to_string(height) + ",\n  \"tiles\": [{\"width\": " +
                      std::to_string(tile) + ", \"height\": " + std::to_string(tile) + ", \"scaleFactors\": [" +
                      factors + "]}],\n  \"preferredFormats\": [\"png\"],\n  \"extraFormats\": [\"png\"]\n}\n");
  }
}

}  // namespace

int TTilePublisher::LevelCount(TTileLayout layout, int64_t width, int64_t height, int tileSize) {
  int k = 0;
  const int64_t stop = layout == TTileLayout::DeepZoom ? 1 : tileSize;
  // Level k of the layout is ceil(side / 2^k).
  while (((width - 1) >> k) + 1 > stop || ((height - 1) >> k) + 1 > stop) ++k;
  return k + 1;
}

std::string TTilePublisher::NameFromImagePath(const std::string& imagePath) {
  std::string name = imagePath.substr(imagePath.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  if (name.empty() || name == "." || name == "..") return "map";
  return name;
}

std::string TTilePublisher::Publish(const TMipMapMap& map, const std::string& folder, const TOptions& options) {
  if (map.IsEmpty()) throw EGliskoError("There is no image to publish");
  if (options.TileSize < MinTileSize || options.TileSize > MaxTileSize) {
    throw EGliskoError("The tile size must be " + std::to_string(MinTileSize) + " to " + std::to_string(MaxTileSize));
  }
  if (options.Name.empty() || options.Name == "." || options.Name == ".." ||
      options.Name.find('/') != std::string::npos) {
    throw EGliskoError("A Deep Zoom name must be one file name, not " + platform::MessageFileName(options.Name));
  }
  try {
    return PublishInto(map, folder, options);
  } catch (const fs::filesystem_error& e) {
    Refuse(folder, e.code().message());  // a folder that cannot be listed, say
  }
}

std::string TTilePublisher::PublishInto(const TMipMapMap& map, const std::string& folder, const TOptions& options) {
  std::error_code error;
  fs::path target = fs::weakly_canonical(fs::absolute(folder), error);
  if (error) Refuse(folder, error.message());
  if (!target.has_filename()) target = target.parent_path();
  if (target == target.root_path()) Refuse(target, "it is the root folder");
  CheckTarget(target);

  // A hidden sibling on the same file system, so that one rename puts it in place.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".partial-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) Refuse(target, "cannot make a folder beside it: " + SystemReason(errno));
  const fs::path partial = pattern;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(partial.c_str(), 0777 & ~mask);  // served to others, so not mkdtemp's owner-only mode
  const std::string description =
      (target / (options.Layout == TTileLayout::DeepZoom ? options.Name + ".dzi" : "info.json")).string();
  try {
    WritePyramid(map, partial, options);
    if (fs::exists(fs::symlink_status(target))) {
      CheckTarget(target);  // again, just before it goes: it may have changed while the tiles were written
      if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        Refuse(target, "cannot replace it: " + SystemReason(errno));
      }
      // partial now holds the old pyramid (or the empty folder).
      fs::remove_all(partial, error);
      if (error) {
        throw EGliskoError("The pyramid is written, but its old copy could not be removed",
                           platform::MessageFileName(partial.string()) + "\n" + error.message());
      }
      return description;
    }
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      Refuse(target, "cannot put it in place: " + SystemReason(errno));
    }
  } catch (...) {
    fs::remove_all(partial, error);
    throw;
  }
  return description;
}
