#pragma once
#include <time.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calc/pyramid/imageidentity.h"
#include "calc/pyramid/pyramidlayout.h"
#include "platform/memoryblock.h"

// Pyramids kept on disc between runs, and the files that back pyramids too
// large for memory.
//
// A kept pyramid is one file, <folder>/<CRC-32 of the image's canonical path
// in 8 hex digits>.pyramid, mode 0600 in a folder of mode 0700. Only the
// user's own folder of mode 0700 is used, and in it only regular files the
// user owns: a folder someone else made or opened up could hold pyramids
// planted to show other pictures for the user's maps, so then nothing is
// kept or read (and TakeWarning says so once):
//
//   offset  bytes  (little-endian)
//      0      8    "GLISKOPY"
//      8      4    format version, 1
//     12      4    header bytes, 4096
//     16      8    the image's size in bytes
//     24      8    its modification time, seconds
//     32      8    and nanoseconds
//     40      4    CRC-32 of its first 64 KiB
//     44      4    CRC-32 of its last 64 KiB
//     48    8x16   for each level k = 0..7: width u32, height u32, offset u64
//                  of its row 0 from the start of the pixel data
//    176      8    pixel data bytes
//    184      4    length n of the canonical path
//    188      n    the canonical path (n at most 3904)
//   4092      4    CRC-32 of bytes 0 to 4091
//   4096     ...   the pixel data, laid out as TPyramidLayout says
//
// A kept file is never changed in place, so another process may map it
// while this one decides it is stale: a pyramid is written under a temporary
// name in the same folder and renamed into place once the decode succeeded,
// and a stale or damaged one is only ever unlinked. Two processes decoding
// the same image both succeed; the later rename wins. The header is written
// last, so a file cut short by a crash never passes for a kept pyramid.
// Damage to the pixel data alone (a bad sector, a hand edit) is not detected:
// checking it would mean reading the whole pyramid, which is what keeping it
// saves.
//
// Each opening of a kept file sets its modification time, so the least
// recently opened files are the first to go when the total exceeds the limit;
// a file some process has mapped (it holds a shared flock on it) is not.
// The limit counts the files other processes are still writing: a
// temporary file is sized, and room made for it once it is to be kept, under
// a lock on the folder, so processes keeping at once stay under it together.
//
// Only pyramids that took long to build are kept (KeepAfterMs): a map that
// builds within a second builds again as quickly as its kept file would be
// read, and its kept file would only fill the disc.
class TPyramidCache {
 public:
  struct TOptions {
    std::string Folder;                  // where kept and temporary files go
    bool Keep = true;                    // false: kept files are neither read nor written
    std::optional<uint64_t> LimitBytes;  // the kept files' total; none: Min(4 GiB, a tenth of the free space)
    uint32_t KeepAfterMs = 0;            // keep a pyramid only when building it took at least this long, ms
  };

  // A kept file as the folder holds it.
  struct TKeptFile {
    std::string Path;       // in the folder
    uint64_t Bytes = 0;     // the whole file
    std::string ImagePath;  // the canonical path of the image it was built from
  };

  // The kept levels of an image, mapped from their file.
  struct TKept {
    std::shared_ptr<platform::TMemoryBlock> Memory;  // the pixel data; writes never reach the file
    TPyramidLayout Layout;
  };

  // The memory that one decode writes its levels into, backed by a file: a
  // kept pyramid in the making, or an unlinked file for a pyramid that is
  // not kept but does not fit in memory. Destroyed without Commit (a failed
  // or cancelled decode), it leaves no file behind.
  class TBacking {
   public:
    ~TBacking();
    TBacking(const TBacking&) = delete;
    TBacking& operator=(const TBacking&) = delete;

    const std::shared_ptr<platform::TMemoryBlock>& Memory() const { return FMemory; }
    bool Keeping() const { return !FTemporaryPath.empty(); }
    // Every level is written, which took buildMs: a kept pyramid that took
    // at least KeepAfterMs gets its header and its name, unless the image
    // changed while it was decoded, older kept files making room; from then
    // on writes to the memory no longer reach the file. Otherwise its file
    // goes with the backing. Never throws: a pyramid that cannot be kept is
    // still a good pyramid.
    void Commit(uint32_t buildMs);

   private:
    friend class TPyramidCache;
    TBacking() = default;

    const TPyramidCache* FCache = nullptr;            // that prepared it; outlives it
    int FFile = -1;                                   // open until Commit or destruction
    std::string FTemporaryPath;                       // the file being written; empty when unlinked already
    std::string FKeptPath;                            // where it goes on Commit
    TImageIdentity FImage;                            // the image decoded
    TPyramidLayout FLayout;                           // the levels in FMemory
    std::shared_ptr<platform::TMemoryBlock> FMemory;  // the pixel data, mapped from FFile
  };

  explicit TPyramidCache(TOptions options);

  // $XDG_CACHE_HOME/glisko, else $HOME/.cache/glisko.
  static std::string DefaultFolder();
  // The programs' KeepAfterMs: GLISKO_CACHE_KEEP_MS when set to a number of
  // milliseconds, else a second; a value refused is said in *warning.
  static uint32_t KeepAfterFromEnvironment(std::string* warning = nullptr);

  const TOptions& Options() const { return FOptions; }
  // The limit in bytes as it stands now (the default follows the free space).
  uint64_t Limit() const;
  // The kept file of image, whether or not there is one.
  std::string KeptPath(const TImageIdentity& image) const;

  // The kept pyramid of image, or none; a kept file that does not match
  // image, is short, has a damaged header, is no regular file or is not the
  // user's is deleted. Never blocks on what it finds at the kept path (a
  // named pipe, a device). Removes the temporary files dead processes left.
  std::optional<TKept> Find(const TImageIdentity& image);
  // File-backed memory for decoding the levels of image (null: an image
  // that is not a file, never kept): a kept pyramid in the making when
  // keeping is on and it fits under the limit, else, when it does not fit in memory (fitsInMemory false), an unlinked
  // file; none when anonymous memory is the answer or the disc has not the
  // space.
  std::unique_ptr<TBacking> Prepare(const TImageIdentity* image, const TPyramidLayout& layout, bool fitsInMemory);

  // Once, the first time the folder was refused: why nothing is kept or
  // read ("" otherwise, and on every later call). Any thread.
  std::string TakeWarning();

  // The kept files of the folder, the most recently opened first: files
  // named as kept pyramids are, that are regular files of this user and
  // begin with a kept pyramid's header.
  std::vector<TKeptFile> KeptFiles() const;
  // Deletes those files, and temporary files their dead writers left; nothing
  // else of the folder. Returns what was deleted.
  std::vector<TKeptFile> Clear() const;

  static constexpr uint64_t HeaderBytes = 4096;

 private:
  // Makes the folder when it is missing; true when it may be used.
  bool MakeFolder();
  // The folder exists and is the user's own with mode 0700; else notes the
  // warning and says false.
  bool FolderTrusted();
  // A kept file and when it was last opened.
  struct TFound {
    TKeptFile File;
    timespec Opened;
  };
  // The kept files of the folder as KeptFiles says, each with its time;
  // deletes on the way the temporary files their dead writers left.
  std::vector<TFound> Scan() const;
  // Deletes the least recently opened kept files until incoming more bytes
  // fit under the limit beside the files live processes are writing, and
  // temporary files their dead writers left. False when they do not fit.
  // Called under the folder's lock.
  bool MakeRoom(uint64_t incoming) const;
  // Whether incoming more bytes would fit under the limit once every kept
  // file no process shows were deleted; deletes none. Called under the
  // folder's lock.
  bool CouldFit(uint64_t incoming) const;
  // An open, sized and mapped file at a fresh temporary name; none when the
  // disc has not the space.
  std::unique_ptr<TBacking> CreateFile(const TPyramidLayout& layout, uint64_t dataOffset);

  TOptions FOptions;
  std::mutex FWarningMutex;
  std::string FWarning;       // the refusal not yet taken, under FWarningMutex
  bool FWarned = false;       // the refusal was noted once already, under FWarningMutex
};
