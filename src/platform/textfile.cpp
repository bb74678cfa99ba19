#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/errors.h"
#include "platform/filepath.h"
#include "platform/messagename.h"
#include "platform/regularfile.h"

namespace platform {

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string> ReadTextLines(const std::string& path) {
  TRegularFile file(path);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.Fd(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string name = MessageFileName(path);
      throw EGliskoError(FormatMessage("Cannot open file %s", name), name + "\n" + std::strerror(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return SplitTextLines(text);
}

namespace {

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file a save writes: path itself, or the end of its chain of symbolic
// links, so a link keeps pointing at the saved map. A dangling link names the
// file to create. Fails with ELOOP after 40 links, as the system does.
bool ResolveLinks(std::string& path) {
  for (int i = 0; i < 40; ++i) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return false;
    target.resize(static_cast<size_t>(n));
    if (target.empty() || target[0] != '/') {
      const std::string dir = ExtractFileDir(path);
      target = (dir.empty() ? std::string() : dir == "/" ? dir : dir + "/") + target;
    }
    path = target;
  }
  errno = ELOOP;
  return false;
}

// Writes text over the existing file itself: same inode, so owner, group,
// mode, hard links and extended attributes all stay.
bool WriteInPlace(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  const int saved = errno;
  if (::close(fd) != 0 && ok) return false;
  errno = saved;
  return ok;
}

}  // namespace

void WriteTextLines(const std::string& path, const std::vector<std::string>& lines) {
  const std::string name = MessageFileName(path);
  const auto fail = [&](const std::string& reason) {
    throw EGliskoError(FormatMessage("Cannot create file %s", name), name + "\n" + reason);
  };
  if (path.empty() || path.find('\0') != std::string::npos) fail(std::strerror(ENOENT));
  std::string target = path;
  if (!ResolveLinks(target)) fail(std::strerror(errno));

  struct stat old{};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists) {
    if (S_ISDIR(old.st_mode)) fail(std::strerror(EISDIR));
    // Writing into a pipe or a device could block, or send the map elsewhere.
    if (!S_ISREG(old.st_mode)) fail("not a regular file");
    // The rename below needs only the folder's permission: a file the user
    // may not write must not be replaced behind its back.
    if (::access(target.c_str(), W_OK) != 0) fail(std::strerror(errno));
  } else if (errno != ENOENT) {
    fail(std::strerror(errno));
  }

  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }

  // The temporary file sits beside the target so the rename stays on one
  // file system and replaces the old file in one step.
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    // A folder the user may not write: the file itself may still be theirs.
    if (exists && WriteInPlace(target, text)) return;
    fail(std::strerror(errno));
  }
  mode_t mode;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  int reason = errno;
  // A rename gives the target a new inode: it keeps the owner, the group and
  // the links only if the copy can take them. Otherwise the completed copy
  // is written over the old file itself.
  bool inPlace = false;
  if (ok && exists) {
    inPlace = old.st_nlink > 1 ||
              ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  if (ok && inPlace) {
    ok = WriteInPlace(target, text);
    reason = errno;
    ::unlink(temp.c_str());
    if (!ok) fail(std::strerror(reason));
    return;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    reason = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    fail(std::strerror(reason));
  }
}

bool IsTextFile(const std::string& path) {
  const std::string head = TRegularFile(path).Head(4096);
  for (const char c : head) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\v' && b != '\f' && b != '\r') return false;
  }
  return !head.empty();
}

}  // namespace platform
