#include "platform/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/messagename.h"

namespace platform {

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

// Opens path as a regular file; on failure returns -1 and sets problem.
int OpenRegular(const std::string& path, uint64_t& size, std::string& problem) {
  // A NUL would cut the name short at the system call: it names no file.
  if (path.find('\0') != std::string::npos || path.empty()) {
    problem = std::strerror(ENOENT);
    return -1;
  }
  // O_NONBLOCK: a FIFO without a writer would otherwise block in open() for
  // ever, and a device may do the same.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    problem = std::strerror(errno);
    return -1;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = std::string("not a regular file (") + KindOf(st.st_mode) + ")";
    ::close(fd);
    return -1;
  }
  // Regular files never block anyway; clearing the flag keeps reads plain.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

}  // namespace

TRegularFile::TRegularFile(const std::string& path) {
  std::string problem;
  FFd = OpenRegular(path, FSize, problem);
  if (FFd < 0) {
    const std::string name = MessageFileName(path);
    throw EGliskoError(FormatMessage("Cannot open file %s", name), name + "\n" + problem);
  }
}

TRegularFile::~TRegularFile() {
  if (FFd >= 0) ::close(FFd);
}

std::string TRegularFile::Head(size_t n) {
  std::string head(n, '\0');
  const ssize_t got = ReadAt(FFd, head.data(), n, 0);
  if (got < 0) throw EGliskoError(std::string("Cannot read the file: ") + std::strerror(errno));
  head.resize(static_cast<size_t>(got));
  return head;
}

ssize_t ReadAt(int fd, void* data, size_t bytes, off_t at) {
  size_t got = 0;
  while (got < bytes) {
    const ssize_t r = ::pread(fd, static_cast<char*>(data) + got, bytes - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

std::FILE* TRegularFile::ReleaseStream() {
  std::FILE* stream = ::fdopen(FFd, "rb");
  if (stream != nullptr) FFd = -1;
  return stream;
}

std::string TRegularFile::Problem(const std::string& path) {
  uint64_t size = 0;
  std::string problem;
  const int fd = OpenRegular(path, size, problem);
  if (fd >= 0) ::close(fd);
  return problem;
}

}  // namespace platform
