/*
 * Keeps response bodies on disc, one file per address, and works out from caching headers how long
 * each may be used. Store serializes a header and body into a temporary file and renames it into
 * place; Find reads the file back, and Parse accepts it only if the address, length and checksum
 * agree. FMutex guards the folder check and the running byte total, which is counted once from the
 * folder and then adjusted until MakeRoom recounts it. File modification times serve as the record
 * of use, so reading an entry also touches it.
 */
#include "calc/tiles/tilediscache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "calc/pyramid/pyramidcache.h"

namespace {

constexpr const char* Magic = "GLISKOTILE 1";
constexpr const char* Suffix = ".tile";
constexpr const char* TemporaryPrefix = ".tmp-";
// Parse gives up when the blank line lies beyond this, so a damaged file is not split into a huge
// number of lines.
constexpr size_t MaxHeaderBytes = 16384;
constexpr int64_t HeuristicCap = 24 * 3600;  // seconds: a day
// A temporary file this old was left by a writer that died.
constexpr int64_t AbandonedSeconds = 600;

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// An HTTP date (IMF-fixdate, RFC 9110) in seconds since 1970; none when it
// is not one (an Expires of "0" or "-1" means already expired).
std::optional<int64_t> ParseHttpDate(const std::string& text) {
  // The C locale keeps the English day and month names readable whatever the user's language is.
  QDateTime at = QLocale::c().toDateTime(QString::fromStdString(text).trimmed(),
                                         QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
  if (!at.isValid()) return std::nullopt;
  // The text was parsed without a zone. This keeps the clock reading and declares it to be UTC,
  // where a conversion would shift it by the local offset.
  at.setTimeZone(QTimeZone::utc());
  return at.toSecsSinceEpoch();
}

// A write may take only part of the data or be interrupted by a signal, so it goes on from where
// it stopped. A result of 0 counts as failure, or the loop might never end.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The whole of a regular file of the user's, opened without following a
// link; none when it is not one or cannot be read.
std::optional<std::string> ReadOwnFile(const std::string& path, struct stat& info) {
  // O_NONBLOCK keeps the open from hanging when a FIFO sits at the path; the check below then
  // turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  // The open descriptor is examined, not the path, so the file that was checked is the one that is
  // read. The caller later uses info to delete just this file.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    std::string data(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // The file ended before the size fstat gave, or reading failed. The length test below then
      // yields none and not a partial body.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done == data.size()) bytes = std::move(data);
    // Used now: the last to go when room is made.
    ::futimens(fd, nullptr);
  }
  ::close(fd);
  return bytes;
}

uint32_t Crc(const std::string& body) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
}

// Parse finds these lines by position, so the order here and the indexes there must change
// together. An empty ETag still gets its line, "etag " with nothing after the space.
std::string Serialize(const std::string& address, const std::string& body, const TTileFreshness& f) {
  std::string text = std::string(Magic) + "\n";
  text += address + "\n";
  text += "stored " + std::to_string(f.StoredAt) + "\n";
  text += "fresh " + std::to_string(f.FreshFor) + "\n";
  text += "etag " + f.ETag + "\n";
  text += "modified " + f.LastModified + "\n";
  text += "length " + std::to_string(body.size()) + "\n";
  text += "crc " + std::to_string(Crc(body)) + "\n\n";
  return text + body;
}

// The entry in a file's bytes; none when they are not a whole, undamaged
// entry for address.
std::optional<TTileDiscCache::TEntry> Parse(const std::string& bytes, const std::string& address) {
  // The first blank line ends the header, since Store refuses newlines inside the fields. The body
  // may hold blank lines of its own.
  const size_t end = bytes.find("\n\n");
  if (end == std::string::npos || end > MaxHeaderBytes) return std::nullopt;
  std::vector<std::string> lines;
  for (size_t at = 0; at <= end;) {
    const size_t next = bytes.find('\n', at);
    lines.push_back(bytes.substr(at, next - at));
    at = next + 1;
  }
  // Comparing the whole address catches a file copied under another name or two addresses with the
  // same shortened hash.
  if (lines.size() != 8 || lines[0] != Magic || lines[1] != address) return std::nullopt;
  // Gives an empty string for a field that is present but empty, and none when the line has
  // another name.
  const auto value = [&lines](size_t i, const char* name) -> std::optional<std::string> {
    const std::string prefix = std::string(name) + " ";
    if (lines[i].rfind(prefix, 0) != 0) return std::nullopt;
    return lines[i].substr(prefix.size());
  };
  const auto number = [&value](size_t i, const char* name) -> std::optional<int64_t> {
    const auto text = value(i, name);
    if (!text || text->empty()) return std::nullopt;
    char* stop = nullptr;
    errno = 0;
    const long long n = std::strtoll(text->c_str(), &stop, 10);
    // The whole text must be a number: trailing characters leave stop short of the end, and
    // overflow sets errno.
    if (*stop != '\0' || errno != 0) return std::nullopt;
    return n;
  };
  const auto stored = number(2, "stored"), fresh = number(3, "fresh"), length = number(6, "length"),
             crc = number(7, "crc");
  const auto etag = value(4, "etag"), modified = value(5, "modified");
  if (!stored || !fresh || !length || !crc || !etag || !modified) return std::nullopt;
  const size_t bodyAt = end + 2;
  // The sign is tested before the cast, which would turn a negative length into a huge one. The
  // length must match exactly, so extra bytes after the body are refused as well.
  if (*length < 0 || bytes.size() - bodyAt != static_cast<uint64_t>(*length)) return std::nullopt;
  TTileDiscCache::TEntry entry{bytes.substr(bodyAt), TTileFreshness{*stored, *fresh, *etag, *modified}};
  if (Crc(entry.Body) != static_cast<uint64_t>(*crc)) return std::nullopt;
  return entry;
}

// Unlinks path if it is still the file described by info: another process
// may have put a good entry there meanwhile.
void UnlinkIfSame(const std::string& path, const struct stat& info) {
  // A rename puts another inode at the path, so an entry replaced since info was taken no longer
  // matches and stays.
  struct stat now {};
  if (::lstat(path.c_str(), &now) == 0 && now.st_ino == info.st_ino && now.st_dev == info.st_dev) {
    ::unlink(path.c_str());
  }
}

}  // namespace

// Cache-Control is read in full first, then the sources are tried in order: no-cache, max-age,
// Expires, Last-Modified. With none of them FreshFor stays 0, which means kept but confirmed
// before use.
std::optional<TTileFreshness> FreshnessOf(const TCachingHeaders& headers, int64_t now) {
  TTileFreshness f;
  f.StoredAt = now;
  f.ETag = headers.ETag;
  f.LastModified = headers.LastModified;
  std::optional<int64_t> maxAge;
  bool noCache = false;
  for (QString directive : QString::fromStdString(headers.CacheControl).split(QLatin1Char(','))) {
    directive = directive.trimmed().toLower();
    if (directive == QLatin1String("no-store")) return std::nullopt;
    if (directive == QLatin1String("no-cache")) noCache = true;
    if (directive.startsWith(QLatin1String("max-age="))) {
      bool ok = false;
      // Skips the 8 characters of "max-age=" and drops quotes, so max-age="60" gives 60. A
      // negative or unreadable value becomes 0.
      const qlonglong seconds = directive.mid(8).remove(QLatin1Char('"')).toLongLong(&ok);
      maxAge = ok && seconds > 0 ? seconds : 0;
    }
  }
  // The server's clock for relative times: Expires and Last-Modified are in it.
  const int64_t date = ParseHttpDate(headers.Date).value_or(now);
  if (noCache) {
    f.FreshFor = 0;
  } else if (maxAge) {
    f.FreshFor = *maxAge;
  } else if (!headers.Expires.empty()) {
    const auto expires = ParseHttpDate(headers.Expires);
    // Both times come from the server when it sent a Date, so a wrong local clock does not matter:
    // Date 12:00 and Expires 12:10 give 600 seconds.
    f.FreshFor = expires ? std::max<int64_t>(0, *expires - date) : 0;
  } else if (const auto modified = ParseHttpDate(headers.LastModified)) {
    // Last changed 5 days earlier: 432000 / 10 = 43200 seconds. After 20 days the tenth would be
    // 172800 and is held at 86400. A modification later than the date gives 0.
    f.FreshFor = std::clamp<int64_t>((date - *modified) / 10, 0, HeuristicCap);
  }
  return f;
}

TTileDiscCache::TTileDiscCache(TOptions options) : FOptions(std::move(options)) {}

std::string TTileDiscCache::DefaultFolder() { return TPyramidCache::DefaultFolder() + "/tiles"; }

std::string TTileDiscCache::PathOf(const std::string& address) const {
  // Hashing gives a name of fixed length without slashes, whatever the address contains.
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray::fromStdString(address), QCryptographicHash::Sha256).toHex().left(40);
  return FOptions.Folder + "/" + hash.toStdString() + Suffix;
}

bool TTileDiscCache::FolderReady() {
  // The answer is remembered for the life of the object, a refusal included, so a folder corrected
  // later is noticed only by a new object.
  if (FTrusted) return *FTrusted;
  const std::string& folder = FOptions.Folder;
  FTrusted = false;
  if (folder.empty() || folder[0] != '/') return false;
  // Every missing folder on the way is made private, as the base directory
  // specification asks of the cache folder itself.
  for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
    ::mkdir(folder.substr(0, at).c_str(), 0700);
  }
  ::mkdir(folder.c_str(), 0700);
  // The results of mkdir are not looked at, since it also fails when the folder exists. This lstat
  // decides, and unlike stat it shows a link as a link.
  struct stat info {};
  // Tiles show what the maps show. As with the kept pyramids, the user's
  // choices are left as they are: a folder that is a link, someone else's,
  // made wider or read-only is not used rather than changed.
  FTrusted = ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
             (info.st_mode & 07777) == 0700;
  return *FTrusted;
}

std::optional<TTileDiscCache::TEntry> TTileDiscCache::Find(const std::string& address) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FolderReady()) return std::nullopt;
  const std::string path = PathOf(address);
  struct stat info {};
  const std::optional<std::string> bytes = ReadOwnFile(path, info);
  if (!bytes) {
    // A link at the path fails to open with an error other than ENOENT, and the link itself is
    // removed, not its target. The lstat fills info, which a failed open leaves unset.
    if (errno != ENOENT && ::lstat(path.c_str(), &info) == 0) UnlinkIfSame(path, info);
    return std::nullopt;
  }
  std::optional<TEntry> entry = Parse(*bytes, address);
  if (!entry) {
    // Damaged, cut short or another address's: fetched afresh.
    UnlinkIfSame(path, info);
    // The min keeps the unsigned total from wrapping below zero when it has drifted from what is
    // on disc.
    if (FBytes) *FBytes -= std::min<uint64_t>(*FBytes, static_cast<uint64_t>(info.st_size));
  }
  return entry;
}

bool TTileDiscCache::Store(const std::string& address, const std::string& body, const TTileFreshness& freshness) {
  // Shared by all objects in the process, so two caches on one folder do not pick the same
  // temporary name; the process id separates processes.
  static std::atomic<unsigned> counter{0};
  // A newline in one of these would shift the header lines that Parse reads by position.
  if (address.find('\n') != std::string::npos || freshness.ETag.find('\n') != std::string::npos ||
      freshness.LastModified.find('\n') != std::string::npos) {
    return false;
  }
  const std::string bytes = Serialize(address, body, freshness);
  std::lock_guard<std::mutex> lock(FMutex);
  // The header counts towards the limit too. An entry that could not fit by itself is refused
  // before it pushes others out.
  if (bytes.size() > FOptions.LimitBytes || !FolderReady()) return false;
  // Must come before the new file is in place: a first count made after the rename would include
  // it, and it would then be added a second time.
  CountIfUnknown();
  const std::string temporary = FOptions.Folder + "/" + TemporaryPrefix + std::to_string(::getpid()) + "-" +
                                std::to_string(counter++);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes.data(), bytes.size());
  // close comes first in the condition so that the descriptor is released either way. Its result
  // matters because some file systems report a failed write only then.
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    return false;
  }
  const std::string path = PathOf(address);
  struct stat old {};
  // The old size has to be taken before the rename, which removes that file. Replacing 5000 bytes
  // with 6000 then raises the total by 1000.
  const bool replacing = ::lstat(path.c_str(), &old) == 0;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (replacing) *FBytes -= std::min<uint64_t>(*FBytes, static_cast<uint64_t>(old.st_size));
  *FBytes += bytes.size();
  if (*FBytes > FOptions.LimitBytes) MakeRoom();
  return true;
}

// Header and body share a file, so the whole entry is written again. It takes no lock itself,
// because Find and Store each lock FMutex, which one thread may not lock twice. Nothing happens
// when the entry is gone.
void TTileDiscCache::Refresh(const std::string& address, const TTileFreshness& freshness) {
  std::optional<TEntry> entry = Find(address);
  if (entry) Store(address, entry->Body, freshness);
}

void TTileDiscCache::Forget(const std::string& address) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FolderReady()) return;
  const std::string path = PathOf(address);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  UnlinkIfSame(path, info);
  if (FBytes) *FBytes -= std::min<uint64_t>(*FBytes, static_cast<uint64_t>(info.st_size));
}

uint64_t TTileDiscCache::Bytes() {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FolderReady()) return 0;
  CountIfUnknown();
  return *FBytes;
}

void TTileDiscCache::CountIfUnknown() {
  if (FBytes) return;
  // Set before the folder is opened, so one that cannot be listed counts as empty and callers may
  // dereference FBytes.
  FBytes = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(FOptions.Folder.c_str()), &::closedir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    struct stat info {};
    // Temporary files lack the suffix and stay out of the total.
    if (!EndsWith(name, Suffix) || ::lstat((FOptions.Folder + "/" + name).c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    *FBytes += static_cast<uint64_t>(info.st_size);
  }
}

// Lists the folder afresh instead of trusting the running total, so files written by other
// processes are counted and may go too.
void TTileDiscCache::MakeRoom() {
  struct TFile {
    std::string Path;
    uint64_t Bytes;
    timespec Used;
  };
  std::vector<TFile> files;
  uint64_t total = 0;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(FOptions.Folder.c_str()), &::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      const std::string path = FOptions.Folder + "/" + name;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      if (name.rfind(TemporaryPrefix, 0) == 0) {
        // A younger temporary file may belong to a writer still at work, so it is left alone.
        if (now - info.st_mtim.tv_sec > AbandonedSeconds) ::unlink(path.c_str());
        continue;
      }
      if (!EndsWith(name, Suffix)) continue;
      files.push_back({path, static_cast<uint64_t>(info.st_size), info.st_mtim});
      total += static_cast<uint64_t>(info.st_size);
    }
  }
  // Oldest use first; nanoseconds separate files touched within the same second.
  std::sort(files.begin(), files.end(), [](const TFile& a, const TFile& b) {
    return a.Used.tv_sec != b.Used.tv_sec ? a.Used.tv_sec < b.Used.tv_sec : a.Used.tv_nsec < b.Used.tv_nsec;
  });
  // Down to nine tenths, so that the next few tiles do not each scan the folder.
  const uint64_t goal = FOptions.LimitBytes - FOptions.LimitBytes / 10;
  // With a limit of 1000 the goal is 900: a total of 1050 in files of 100 loses two and ends at
  // 850. A file that cannot be removed stays in the total.
  for (const TFile& file : files) {
    if (total <= goal) break;
    if (::unlink(file.Path.c_str()) == 0) total -= file.Bytes;
  }
  FBytes = total;
}
