#pragma once
#include <cstdint>
#include <string>

// What tells one image file from another for a kept pyramid: a file at the
// same place, of the same size and modification time, whose first and last
// 64 KiB read the same. Cheap enough for every open (two small reads), and an
// image rewritten in place within the clock's resolution still differs in
// its header or tail in every format a map comes in.
struct TImageIdentity {
  std::string CanonicalPath;      // absolute, symbolic links and dot segments resolved
  uint64_t Size = 0;              // bytes
  int64_t MTimeSeconds = 0;       // modification time, seconds since 1970
  int64_t MTimeNanoseconds = 0;   // and the nanoseconds within that second
  uint32_t HeadCrc = 0;           // CRC-32 of the first Min(64 KiB, Size) bytes
  uint32_t TailCrc = 0;           // CRC-32 of the last Min(64 KiB, Size) bytes

  static constexpr uint64_t SampleBytes = 64 * 1024;

  // Throws EGliskoError "Cannot open file %s" when path cannot be read. fd,
  // when not -1, is the file at path already open (the decoder's): it is
  // read instead of opening path again.
  static TImageIdentity Of(const std::string& path, int fd = -1);
  // Whether the file at CanonicalPath still has this size and modification
  // time (a decode that ran while the image was rewritten is not kept).
  bool Unchanged() const;

  friend bool operator==(const TImageIdentity&, const TImageIdentity&) = default;
};
