#include "calc/pyramid/pyramidcache.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/messagename.h"
#include "platform/regularfile.h"

namespace {

constexpr char Magic[8] = {'G', 'L', 'I', 'S', 'K', 'O', 'P', 'Y'};
constexpr uint32_t FormatVersion = 1;
constexpr size_t PathAt = 188;
constexpr size_t ChecksumAt = TPyramidCache::HeaderBytes - 4;
constexpr size_t MaxPathBytes = ChecksumAt - PathAt;
constexpr char KeptSuffix[] = ".pyramid";
constexpr char TemporaryPrefix[] = "tmp-";
// A laptop's disc: at most 4 GiB, and never more than a tenth of the free
// space, since only maps that take long to build are kept.
constexpr uint64_t DefaultLimitCap = uint64_t{4} << 30;
constexpr uint64_t DefaultLimitShare = 10;
constexpr uint32_t DefaultKeepAfterMs = 1000;

using THeader = std::array<unsigned char, TPyramidCache::HeaderBytes>;

void Put(THeader& header, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) header[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t Get(const THeader& header, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t{header[at + i]} << (8 * i);
  return value;
}

uint32_t HeaderChecksum(const THeader& header) {
  return static_cast<uint32_t>(crc32(0, header.data(), static_cast<uInt>(ChecksumAt)));
}

THeader EncodeHeader(const TImageIdentity& image, const TPyramidLayout& layout) {
  THeader header{};
  std::memcpy(header.data(), Magic, sizeof Magic);
  Put(header, 8, FormatVersion, 4);
  Put(header, 12, TPyramidCache::HeaderBytes, 4);
  Put(header, 16, image.Size, 8);
  Put(header, 24, static_cast<uint64_t>(image.MTimeSeconds), 8);
  Put(header, 32, static_cast<uint64_t>(image.MTimeNanoseconds), 8);
  Put(header, 40, image.HeadCrc, 4);
  Put(header, 44, image.TailCrc, 4);
  for (int k = 0; k < TPyramidLayout::LevelCount; ++k) {
    Put(header, 48 + 16 * k, static_cast<uint32_t>(layout.Width[k]), 4);
    Put(header, 52 + 16 * k, static_cast<uint32_t>(layout.Height[k]), 4);
    Put(header, 56 + 16 * k, layout.Offset[k], 8);
  }
  Put(header, 176, layout.Bytes, 8);
  Put(header, 184, image.CanonicalPath.size(), 4);
  std::memcpy(header.data() + PathAt, image.CanonicalPath.data(), image.CanonicalPath.size());
  Put(header, ChecksumAt, HeaderChecksum(header), 4);
  return header;
}

bool HasMagic(const THeader& header) { return std::memcmp(header.data(), Magic, sizeof Magic) == 0; }

// The identity of the image an intact header was written for; none when the
// header is damaged or of another format.
std::optional<TImageIdentity> KeptImage(const THeader& header) {
  if (!HasMagic(header) || Get(header, 8, 4) != FormatVersion || Get(header, 12, 4) != TPyramidCache::HeaderBytes ||
      Get(header, ChecksumAt, 4) != HeaderChecksum(header)) {
    return std::nullopt;
  }
  const uint64_t pathBytes = Get(header, 184, 4);
  if (pathBytes > MaxPathBytes) return std::nullopt;
  TImageIdentity kept;
  kept.CanonicalPath.assign(reinterpret_cast<const char*>(header.data() + PathAt), pathBytes);
  kept.Size = Get(header, 16, 8);
  kept.MTimeSeconds = static_cast<int64_t>(Get(header, 24, 8));
  kept.MTimeNanoseconds = static_cast<int64_t>(Get(header, 32, 8));
  kept.HeadCrc = static_cast<uint32_t>(Get(header, 40, 4));
  kept.TailCrc = static_cast<uint32_t>(Get(header, 44, 4));
  return kept;
}

// Whether header is intact and was written for image; layout gets the
// levels it records.
bool HeaderMatches(const THeader& header, const TImageIdentity& image, TPyramidLayout& layout) {
  const std::optional<TImageIdentity> kept = KeptImage(header);
  if (!kept || !(*kept == image)) return false;
  // The levels must be the ones this program lays out for that size: the
  // renderers trust every level's size and place.
  const uint64_t width = Get(header, 48, 4);
  const uint64_t height = Get(header, 52, 4);
  if (width > INT32_MAX || height > INT32_MAX) return false;
  layout = TPyramidLayout::For(static_cast<int32_t>(width), static_cast<int32_t>(height));
  for (int k = 0; k < TPyramidLayout::LevelCount; ++k) {
    if (Get(header, 48 + 16 * k, 4) != static_cast<uint32_t>(layout.Width[k]) ||
        Get(header, 52 + 16 * k, 4) != static_cast<uint32_t>(layout.Height[k]) ||
        Get(header, 56 + 16 * k, 8) != layout.Offset[k]) {
      return false;
    }
  }
  return Get(header, 176, 8) == layout.Bytes;
}

bool WriteAll(int fd, const unsigned char* data, size_t bytes, off_t at) {
  size_t put = 0;
  while (put < bytes) {
    const ssize_t n = pwrite(fd, data + put, bytes - put, at + static_cast<off_t>(put));
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  return true;
}

// Unlinks path if it still names the file open as fd: another process may
// have renamed a fresh pyramid there since fd was opened.
void UnlinkIfSame(const std::string& path, int fd) {
  struct stat open {}, named {};
  if (fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
      open.st_ino == named.st_ino) {
    unlink(path.c_str());
  }
}

// A kept pyramid's name: eight lower-case hex digits and the suffix.
bool IsKeptName(const std::string& name) {
  if (name.size() != 8 + std::strlen(KeptSuffix) || name.compare(8, std::string::npos, KeptSuffix) != 0) return false;
  return std::all_of(name.begin(), name.begin() + 8, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The writer's process id in a temporary file's name, tmp-<pid>-<n>; 0 when
// the name is not one of ours.
long WriterOf(const std::string& name) {
  if (name.rfind(TemporaryPrefix, 0) != 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(name.c_str() + std::strlen(TemporaryPrefix), &end, 10);
  return end && *end == '-' && pid > 0 ? pid : 0;
}

// Sets the file's modification time to now, to the nanosecond: the kernel's
// own time stamps move in ticks, too coarse to order files opened in a row.
void MarkOpened(int fd) {
  timespec times[2] = {{0, UTIME_OMIT}, {}};
  clock_gettime(CLOCK_REALTIME, &times[1]);
  futimens(fd, times);
}

// An exclusive lock on the folder itself while it lives (flock holds on a
// folder as on a file, and no lock file shows among the pyramids).
class TFolderLock {
 public:
  explicit TFolderLock(const std::string& folder) : FFolder(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // Waits for the other processes' short holds.
    if (FFolder >= 0 && flock(FFolder, LOCK_EX) != 0) {
      close(FFolder);
      FFolder = -1;
    }
  }
  ~TFolderLock() {
    if (FFolder >= 0) close(FFolder);
  }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  bool Held() const { return FFolder >= 0; }

 private:
  int FFolder;
};

// Gives fd, open on a kept file, to the memory mapped from it, with a
// shared lock: a process making room leaves a pyramid that is shown alone
// (deleting it would free no space while it is mapped, and the next open of
// that map would decode it afresh).
void HoldInUse(platform::TMemoryBlock& memory, int fd) {
  flock(fd, LOCK_SH | LOCK_NB);
  memory.HoldFile(fd);
}

// Whether some process holds the kept file at path mapped.
bool InUse(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// A file of the folder that counts: a regular file under a kept pyramid's
// name, or a temporary file a live process is writing.
struct TFolderFile {
  std::string Path;
  uint64_t Bytes;
  timespec Opened;  // when it was last opened (its modification time)
  bool Temporary;
};

bool OpenedBefore(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The one look through folder, deleting on the way the temporary files whose
// writers died.
std::vector<TFolderFile> LookThrough(const std::string& folder) {
  std::vector<TFolderFile> files;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
  if (!dir) return files;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    const std::string path = folder + "/" + name;
    const long writer = WriterOf(name);
    if (writer > 0 && kill(static_cast<pid_t>(writer), 0) != 0 && errno == ESRCH) {
      unlink(path.c_str());
      continue;
    }
    struct stat info {};
    if ((writer == 0 && !IsKeptName(name)) || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    files.push_back({path, static_cast<uint64_t>(info.st_size), info.st_mtim, writer > 0});
  }
  return files;
}

// What the limit counts in the folder.
struct TFolderContents {
  std::vector<TFolderFile> Kept;  // the kept files, least recently opened first
  uint64_t Bytes = 0;             // theirs and those of the temporary files live processes write
};

TFolderContents ContentsOf(const std::string& folder) {
  TFolderContents contents;
  for (TFolderFile& file : LookThrough(folder)) {
    contents.Bytes += file.Bytes;
    if (!file.Temporary) contents.Kept.push_back(std::move(file));
  }
  std::sort(contents.Kept.begin(), contents.Kept.end(),
            [](const auto& a, const auto& b) { return OpenedBefore(a.Opened, b.Opened); });
  return contents;
}

}  // namespace

TPyramidCache::TBacking::~TBacking() {
  if (!FTemporaryPath.empty()) unlink(FTemporaryPath.c_str());
  if (FFile >= 0) close(FFile);
}

void TPyramidCache::TBacking::Commit(uint32_t buildMs) {
  if (FTemporaryPath.empty()) return;
  // Quick to build again: its file goes with the backing.
  if (buildMs < FCache->Options().KeepAfterMs) return;
  // Room is made under the folder's lock, counting this file and those
  // other processes are writing, so that processes keeping at once stay
  // under the limit together; when it cannot be made, the file goes.
  const TFolderLock lock(FCache->Options().Folder);
  if (!lock.Held() || !FCache->MakeRoom(0)) return;
  const THeader header = EncodeHeader(FImage, FLayout);
  MarkOpened(FFile);
  if (FImage.Unchanged() && WriteAll(FFile, header.data(), header.size(), 0) &&
      rename(FTemporaryPath.c_str(), FKeptPath.c_str()) == 0) {
    FTemporaryPath.clear();
    // The pyramid is shared with later runs now: the memory stays with its
    // pixels, but a writer that reuses it can no longer change the file.
    FMemory->StopWritingThrough(FFile, HeaderBytes);
    HoldInUse(*FMemory, FFile);
  } else {
    close(FFile);
  }
  FFile = -1;
}

TPyramidCache::TPyramidCache(TOptions options) : FOptions(std::move(options)) {}

std::string TPyramidCache::DefaultFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // The base directory specification says a relative value is to be ignored.
  if (cache && cache[0] == '/') return std::string(cache) + "/glisko";
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] ? home : "/tmp") + "/.cache/glisko";
}

uint32_t TPyramidCache::KeepAfterFromEnvironment(std::string* warning) {
  const char* text = std::getenv("GLISKO_CACHE_KEEP_MS");
  if (!text || !*text) return DefaultKeepAfterMs;
  char* end = nullptr;
  errno = 0;
  const unsigned long long ms = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0 || text[0] < '0' || text[0] > '9' || ms > UINT32_MAX) {
    // Said, so that a typing error is not silently taken as the default.
    if (warning) *warning = std::string("Ignoring GLISKO_CACHE_KEEP_MS=\"") + text + "\": not a whole number of milliseconds";
    return DefaultKeepAfterMs;
  }
  return static_cast<uint32_t>(ms);
}

uint64_t TPyramidCache::Limit() const {
  if (FOptions.LimitBytes) return *FOptions.LimitBytes;
  // The disc the folder will be on, before it is made.
  std::string at = FOptions.Folder;
  struct statvfs disc {};
  while (statvfs(at.c_str(), &disc) != 0) {
    const size_t slash = at.rfind('/');
    if (slash == std::string::npos || at == "/") return 0;
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  const uint64_t free = static_cast<uint64_t>(disc.f_bavail) * static_cast<uint64_t>(disc.f_frsize);
  return std::min(DefaultLimitCap, free / DefaultLimitShare);
}

std::string TPyramidCache::KeptPath(const TImageIdentity& image) const {
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(image.CanonicalPath.data()), static_cast<uInt>(image.CanonicalPath.size())));
  char name[16];
  std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(crc));
  return FOptions.Folder + "/" + name + KeptSuffix;
}

bool TPyramidCache::MakeFolder() {
  // Every missing folder on the way is made private, as the base directory
  // specification asks of the cache folder itself.
  const std::string& folder = FOptions.Folder;
  if (folder.empty()) return false;
  for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
    mkdir(folder.substr(0, at).c_str(), 0700);
  }
  mkdir(folder.c_str(), 0700);
  return FolderTrusted();
}

bool TPyramidCache::FolderTrusted() {
  struct stat info {};
  if (stat(FOptions.Folder.c_str(), &info) != 0) return false;
  // The user's choices are left as they are: a folder made wider, or
  // read-only, or someone else's, is not used rather than changed.
  if (S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 07777) == 0700) return true;
  std::lock_guard<std::mutex> lock(FWarningMutex);
  if (!FWarned) {
    FWarned = true;
    FWarning = "Pyramids are not kept: the folder " + platform::MessageFileName(FOptions.Folder) +
               " must be a folder of yours that only you can open (mode 0700)";
  }
  return false;
}

std::string TPyramidCache::TakeWarning() {
  std::lock_guard<std::mutex> lock(FWarningMutex);
  return std::exchange(FWarning, std::string());
}

std::optional<TPyramidCache::TKept> TPyramidCache::Find(const TImageIdentity& image) {
  if (!FOptions.Keep || !FolderTrusted()) return std::nullopt;
  LookThrough(FOptions.Folder);
  const std::string path = KeptPath(image);
  // Not blocking: a named pipe put there would wait for a writer for ever.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<TKept> kept;
  THeader header{};
  TPyramidLayout layout;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
      platform::ReadAt(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) && HeaderMatches(header, image, layout) &&
      static_cast<uint64_t>(info.st_size) == HeaderBytes + layout.Bytes) {
    try {
      kept = TKept{platform::TMemoryBlock::MapFile(fd, HeaderBytes, layout.Bytes, false), layout};
      MarkOpened(fd);
      HoldInUse(*kept->Memory, fd);
    } catch (const platform::EGliskoError&) {
      // No address space for it: decoded afresh, into memory if it fits.
    }
  } else {
    UnlinkIfSame(path, fd);
  }
  if (!kept) close(fd);
  return kept;
}

std::vector<TPyramidCache::TFound> TPyramidCache::Scan() const {
  std::vector<TFound> found;
  for (const TFolderFile& file : LookThrough(FOptions.Folder)) {
    // A live writer's file is still being written.
    if (file.Temporary) continue;
    // Never blocks on a pipe put there since the look, never follows a link.
    const int fd = open(file.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info {};
    THeader header{};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        platform::ReadAt(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) && HasMagic(header)) {
      const std::optional<TImageIdentity> image = KeptImage(header);
      found.push_back({{file.Path, static_cast<uint64_t>(info.st_size), image ? image->CanonicalPath : std::string()},
                       info.st_mtim});
    }
    close(fd);
  }
  // The most recently opened first.
  std::sort(found.begin(), found.end(),
            [](const TFound& a, const TFound& b) { return OpenedBefore(b.Opened, a.Opened); });
  return found;
}

std::vector<TPyramidCache::TKeptFile> TPyramidCache::KeptFiles() const {
  std::vector<TKeptFile> files;
  for (TFound& found : Scan()) files.push_back(std::move(found.File));
  return files;
}

std::vector<TPyramidCache::TKeptFile> TPyramidCache::Clear() const {
  std::vector<TKeptFile> deleted;
  for (TFound& found : Scan()) {
    if (unlink(found.File.Path.c_str()) == 0) deleted.push_back(std::move(found.File));
  }
  return deleted;
}

bool TPyramidCache::MakeRoom(uint64_t incoming) const {
  const TFolderContents contents = ContentsOf(FOptions.Folder);
  const uint64_t limit = Limit();
  uint64_t total = contents.Bytes;
  for (const auto& file : contents.Kept) {
    if (total + incoming <= limit) break;
    if (!InUse(file.Path) && unlink(file.Path.c_str()) == 0) total -= file.Bytes;
  }
  return total + incoming <= limit;
}

bool TPyramidCache::CouldFit(uint64_t incoming) const {
  const TFolderContents contents = ContentsOf(FOptions.Folder);
  // What stays however much room is made: the files being written and the
  // kept files some process shows.
  uint64_t staying = contents.Bytes;
  for (const auto& file : contents.Kept) {
    if (!InUse(file.Path)) staying -= file.Bytes;
  }
  return staying + incoming <= Limit();
}

std::unique_ptr<TPyramidCache::TBacking> TPyramidCache::CreateFile(const TPyramidLayout& layout,
                                                                   uint64_t dataOffset) {
  static std::atomic<unsigned> counter{0};
  if (!MakeFolder()) return nullptr;
  std::unique_ptr<TBacking> backing(new TBacking);
  backing->FTemporaryPath = FOptions.Folder + "/" + TemporaryPrefix + std::to_string(getpid()) + "-" +
                            std::to_string(counter++);
  backing->FFile = open(backing->FTemporaryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (backing->FFile < 0) {
    backing->FTemporaryPath.clear();
    return nullptr;
  }
  // Blocks reserved now: a mapping of a file whose blocks the disc cannot
  // give when a page is first written kills the process with SIGBUS.
  fchmod(backing->FFile, 0600);
  if (posix_fallocate(backing->FFile, 0, static_cast<off_t>(dataOffset + layout.Bytes)) != 0) return nullptr;
  try {
    backing->FMemory = platform::TMemoryBlock::MapFile(backing->FFile, dataOffset, layout.Bytes, true);
  } catch (const platform::EGliskoError&) {
    return nullptr;
  }
  backing->FLayout = layout;
  return backing;
}

std::unique_ptr<TPyramidCache::TBacking> TPyramidCache::Prepare(const TImageIdentity* image,
                                                                const TPyramidLayout& layout, bool fitsInMemory) {
  if (FOptions.Keep && image && image->CanonicalPath.size() <= MaxPathBytes && MakeFolder()) {
    const uint64_t bytes = HeaderBytes + layout.Bytes;
    // A pyramid that alone exceeds the limit is not kept, and evicts nothing.
    if (bytes <= Limit()) {
      // Sized in one hold of the lock, so that the next process counts this
      // file; room is made only for a pyramid that is kept (see Commit).
      const TFolderLock lock(FOptions.Folder);
      if (lock.Held() && CouldFit(bytes)) {
        if (auto backing = CreateFile(layout, HeaderBytes)) {
          backing->FCache = this;
          backing->FImage = *image;
          backing->FKeptPath = KeptPath(*image);
          return backing;
        }
      }
    }
  }
  if (fitsInMemory) return nullptr;
  auto backing = CreateFile(layout, 0);
  // Unlinked at once: nothing is left behind whatever becomes of the process.
  if (backing) {
    unlink(backing->FTemporaryPath.c_str());
    backing->FTemporaryPath.clear();
    close(backing->FFile);
    backing->FFile = -1;
  }
  return backing;
}
