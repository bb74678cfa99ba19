#include "calc/pyramid/imageidentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/errors.h"
#include "platform/messagename.h"
#include "platform/regularfile.h"

namespace {

// CRC-32 of bytes [offset, offset + count) of fd; false on a short read.
bool CrcOf(int fd, uint64_t offset, uint64_t count, uint32_t& crc) {
  std::vector<unsigned char> buffer(count);
  if (platform::ReadAt(fd, buffer.data(), count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count)) return false;
  crc = static_cast<uint32_t>(crc32(0, buffer.data(), static_cast<uInt>(count)));
  return true;
}

}  // namespace

TImageIdentity TImageIdentity::Of(const std::string& path, int fd) {
  // Unless the decoder's opening is given, opened as the decoders open it: a
  // pipe or a device is refused instead of blocking, and the message shows
  // the name as every message does.
  std::optional<platform::TRegularFile> own;
  if (fd < 0) fd = own.emplace(path).Fd();
  const auto fail = [&path] {
    return platform::EGliskoError(platform::FormatMessage("Cannot open file %s", platform::MessageFileName(path)));
  };
  std::unique_ptr<char, decltype(&std::free)> canonical(realpath(path.c_str(), nullptr), &std::free);
  if (!canonical) throw fail();
  struct stat info {};
  TImageIdentity id;
  id.CanonicalPath = canonical.get();
  const uint64_t sample = SampleBytes;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    id.Size = static_cast<uint64_t>(info.st_size);
    id.MTimeSeconds = info.st_mtim.tv_sec;
    id.MTimeNanoseconds = info.st_mtim.tv_nsec;
    const uint64_t count = std::min(sample, id.Size);
    ok = CrcOf(fd, 0, count, id.HeadCrc) && CrcOf(fd, id.Size - count, count, id.TailCrc);
  }
  if (!ok) throw fail();
  return id;
}

bool TImageIdentity::Unchanged() const {
  struct stat info {};
  return stat(CanonicalPath.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) == Size &&
         info.st_mtim.tv_sec == MTimeSeconds && info.st_mtim.tv_nsec == MTimeNanoseconds;
}
