#pragma once
#include <cstdint>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace platform {

// A file opened for reading that is known to be a regular file. Every reader
// of the program's input files (map files, JPEG images, other image formats)
// opens through it, so none can hang on a named pipe, a terminal or a device:
// the file is opened without blocking, checked with fstat before a byte is
// read, and only then switched back to ordinary blocking reads. The path is
// the system's bytes, used as they are.
class TRegularFile {
 public:
  // Throws EGliskoError "Cannot open file %s" (the name as messages show it)
  // with the name and the reason as its detail: the system's reason when it
  // cannot be opened, "not a regular file (a folder)" and the like otherwise.
  explicit TRegularFile(const std::string& path);
  ~TRegularFile();
  TRegularFile(const TRegularFile&) = delete;
  TRegularFile& operator=(const TRegularFile&) = delete;

  int Fd() const { return FFd; }
  uint64_t Size() const { return FSize; }
  // Hands the descriptor over as a stdio stream, which then owns it (for
  // libjpeg's stdio source); the object holds nothing afterwards.
  std::FILE* ReleaseStream();
  // Up to n bytes from the start, fewer when the file is shorter; the system's
  // reason as EGliskoError when the read fails.
  std::string Head(size_t n);

  // Why path cannot be opened as a regular file, "" when it can; no error.
  static std::string Problem(const std::string& path);

 private:
  int FFd = -1;        // open descriptor, owned; -1 once released
  uint64_t FSize = 0;  // bytes, as fstat saw them at the opening
};

// Reads bytes bytes of fd from offset at into data, retrying short and
// interrupted reads: the count read, fewer only at the end of the file, or
// -1 (errno set) when a read fails.
ssize_t ReadAt(int fd, void* data, size_t bytes, off_t at);

}  // namespace platform
