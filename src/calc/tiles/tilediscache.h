#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// What a server said about how long a response may be used: its caching
// headers as the disc cache keeps them.
struct TTileFreshness {
  int64_t StoredAt = 0;      // when the response came (or was last confirmed), seconds since 1970
  int64_t FreshFor = 0;      // seconds from StoredAt it is used without asking the server
  std::string ETag;          // as the server sent it, quotes included; empty: none
  std::string LastModified;  // the Last-Modified header as sent; empty: none
  friend bool operator==(const TTileFreshness&, const TTileFreshness&) = default;

  bool Fresh(int64_t now) const { return now >= StoredAt && now - StoredAt < FreshFor; }
};

// The response headers that say how a response may be cached, as received.
struct TCachingHeaders {
  std::string CacheControl;
  std::string Expires;
  std::string Date;
  std::string ETag;
  std::string LastModified;
};

// How long a response may be kept and used (RFC 9111 for a private cache):
// none when it must not be stored (Cache-Control no-store). no-cache or
// max-age=0 keep it but ask the server before each use; max-age wins over
// Expires; without either, a tenth of the time since Last-Modified, at most
// a day.
std::optional<TTileFreshness> FreshnessOf(const TCachingHeaders& headers, int64_t now);

// Tiles (and the descriptions of tiled maps) kept on disc between runs, so
// that a map opened again shows what was seen before, even with no network.
//
// One file per address, <folder>/<SHA-256 of the address, 40 hex digits>.tile,
// mode 0600 in a folder of mode 0700 that must be the user's own (else
// nothing is kept or read): a text
// header ("GLISKOTILE 1", then the address, the freshness, the body's
// length and CRC-32, one to a line), a blank line, and the body as the
// server sent it. A file is written under a temporary name and renamed into
// place, so a reader never sees half of one; one that is short, damaged or
// for another address is deleted when found and reads as absent.
//
// The files' total stays within a limit of its own: the least recently used
// go first (each use sets the file's modification time).
//
// Any thread may call it; every call blocks on the disc, so none is made on
// the user-interface thread.
class TTileDiscCache {
 public:
  struct TOptions {
    std::string Folder;       // where the files go
    uint64_t LimitBytes = 0;  // the files' total
  };
  struct TEntry {
    std::string Body;
    TTileFreshness Freshness;
  };

  explicit TTileDiscCache(TOptions options);

  // $XDG_CACHE_HOME/glisko/tiles, else $HOME/.cache/glisko/tiles.
  static std::string DefaultFolder();
  // 1 GiB.
  static constexpr uint64_t DefaultLimit = uint64_t{1} << 30;

  const TOptions& Options() const { return FOptions; }
  std::string PathOf(const std::string& address) const;

  // The entry kept for address, now the most recently used; none when there
  // is none or it was damaged (and is gone now).
  std::optional<TEntry> Find(const std::string& address);
  // Keeps body under address (replacing what was kept), then lets the least
  // recently used go until the limit holds. False when it could not be kept
  // (an untrusted folder, a full disc, a body larger than the limit).
  bool Store(const std::string& address, const std::string& body, const TTileFreshness& freshness);
  // The server confirmed the kept body (304): its freshness is replaced.
  void Refresh(const std::string& address, const TTileFreshness& freshness);
  // Lets the entry go (its body did not decode).
  void Forget(const std::string& address);
  // The files' total as last counted, bytes.
  uint64_t Bytes();

 private:
  bool FolderReady();       // under FMutex
  void CountIfUnknown();    // under FMutex
  void MakeRoom();          // under FMutex

  const TOptions FOptions;
  std::mutex FMutex;
  std::optional<bool> FTrusted;  // the folder checked once: made, the user's own, mode 0700; under FMutex
  std::optional<uint64_t> FBytes;  // the kept files' total; counted at first need; under FMutex
};
