#include "calc/pyramid/imageidentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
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

TImageIdentity TImageIdentity::Of(const std::string& path) {
  // Opened as the decoders open it: a pipe or a device is refused instead of
  // blocking, and the message shows the name as every message does.
  const platform::TRegularFile file(path);
  const auto fail = [&path] {
    return platform::EGliskoError(platform::FormatMessage("Cannot open file %s", platform::MessageFileName(path)));
  };
  std::unique_ptr<char, decltype(&std::free)> canonical(realpath(path.c_str(), nullptr), &std::free);
  if (!canonical) throw fail();
  struct stat info {};
  TImageIdentity id;
  id.CanonicalPath = canonical.get();
  const uint64_t sample = SampleBytes;
  bool ok = fstat(file.Fd(), &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    id.Size = static_cast<uint64_t>(info.st_size);
    id.MTimeSeconds = info.st_mtim.tv_sec;
    id.MTimeNanoseconds = info.st_mtim.tv_nsec;
    const uint64_t count = std::min(sample, id.Size);
    ok = CrcOf(file.Fd(), 0, count, id.HeadCrc) && CrcOf(file.Fd(), id.Size - count, count, id.TailCrc);
  }
  if (!ok) throw fail();
  return id;
}

bool TImageIdentity::Unchanged() const {
  struct stat info {};
  return stat(CanonicalPath.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) == Size &&
         info.st_mtim.tv_sec == MTimeSeconds && info.st_mtim.tv_nsec == MTimeNanoseconds;
}
