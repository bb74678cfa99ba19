#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "calc/tiles/tilecache.h"
#include "calc/tiles/tilediscache.h"
#include "calc/tiles/tilekey.h"
#include "calc/tiles/tilesource.h"

class QThread;
class QThreadPool;
class QObject;

// How a fetcher talks to servers; the tests shorten the times.
struct TTileFetcherOptions {
  int MaxInFlight = 8;          // requests at once over HTTP/1.1 (Qt opens up to six connections a host and reuses them)
  // Requests at once once the server has answered over HTTP/2: they share
  // one connection as streams, so the wait for an answer (not the number of
  // connections) bounds how fast tiles come. Below the 100 streams servers
  // commonly allow; Qt holds back any beyond what the server announces.
  int MaxInFlightHttp2 = 48;
  int Attempts = 4;             // tries of one tile before it counts as failed
  int FirstRetryMs = 200;       // wait before the second try; doubled before each further one
  int TimeoutMs = 15000;        // a request is given up after this long without a byte
  int MaxRedirects = 5;         // a longer chain (or a loop) fails the request
  std::string ExtraCaFile;      // PEM certificates trusted besides the system's (tests' own authority); empty: none
  // Where remote tiles and descriptions are kept between runs; null: nowhere.
  // A kept response still fresh is used without asking the server, a stale
  // one is revalidated (If-None-Match, If-Modified-Since), and one the
  // server cannot be reached for is used as it is.
  std::shared_ptr<TTileDiscCache> Disc;
};

// Fetches the tiles of one source, decodes them and puts them in the cache,
// always off the calling thread: requests and redirects run on a network
// thread of its own through Qt Network (HTTP/2 where the server offers it,
// certificates verified, never ignored), reading files from disc and
// decoding on a small pool of workers. A server that answers over HTTP/2 is
// given more requests at once (MaxInFlightHttp2) than one over HTTP/1.1.
//
// Requests carry a priority (smaller first) and can be cancelled one by one
// or all at once. A tile that fails (no answer, an HTTP error, a time-out,
// bytes that do not decode to the tile's size) is tried again after a
// growing wait, and after Attempts tries counts as failed until the fetcher
// is dropped: it is drawn from a coarser level instead.
//
// Its network thread runs a Qt event loop, so the program must have made
// its QCoreApplication (or QApplication) first. Any thread may call the
// public methods. arrived is called on a worker
// thread after a tile went into the cache (ok) or failed for good (not ok);
// the window turns it into a queued call. The destructor cancels everything
// and returns once no worker will call arrived again.
class TTileFetcher {
 public:
  using TArrived = std::function<void(const TTileKey& key, bool ok)>;

  TTileFetcher(std::shared_ptr<const TTileSource> source, std::shared_ptr<TTileCache> cache, TArrived arrived,
               TTileFetcherOptions options = {});
  ~TTileFetcher();
  TTileFetcher(const TTileFetcher&) = delete;
  TTileFetcher& operator=(const TTileFetcher&) = delete;

  // Asks for the tile at priority (0 is the most urgent). A tile already in
  // the cache, failed or being fetched is not fetched again; one still
  // waiting moves to the more urgent of its two priorities.
  void Request(const TTileKey& key, int priority);
  // Drops the tile's request; one under way is aborted and never arrives.
  void Cancel(const TTileKey& key);
  // Drops the tile's request if it is still waiting; one under way goes on
  // (aborting it would cost its connection and save little).
  void Withdraw(const TTileKey& key);
  // Drops every request (a new open, a flight retargeted).
  void CancelAll();
  // Requests waiting or under way.
  size_t Pending() const;
  // How many requests it has under way at most: MaxInFlight, or
  // MaxInFlightHttp2 while the server's latest answer came over HTTP/2.
  int InFlightLimit() const;
  // The tile's request is waiting or under way.
  bool Waiting(const TTileKey& key) const;
  bool Failed(const TTileKey& key) const;
  const TTileSource& Source() const { return *FSource; }

 private:
  struct TJob;
  void Pump();                                 // network thread
  int LimitLocked() const;                     // InFlightLimit, FMutex held
  void Start(const TTileKey& key, int attempt);  // network thread
  // Asks the server, sending kept's validators; network thread.
  void Download(const TTileKey& key, int attempt, uint64_t generation, const std::string& address,
                std::optional<TTileDiscCache::TEntry> kept);
  // decoded, when given, hears whether the bytes made a tile of the right size.
  void Fetched(const TTileKey& key, int attempt, std::string bytes, std::string error,
               const std::function<void(bool)>& decoded = {});  // any thread
  void Retry(const TTileKey& key, int attempt);  // any thread
  void Finish(const TTileKey& key, bool ok);   // any thread
  void Post(std::function<void()> call);       // runs call on the network thread

  const std::shared_ptr<const TTileSource> FSource;
  const std::shared_ptr<TTileCache> FCache;
  const TArrived FArrived;
  const TTileFetcherOptions FOptions;

  mutable std::mutex FMutex;
  std::map<std::pair<int, uint64_t>, TTileKey> FQueue;  // by priority, then order of asking; under FMutex
  std::unordered_map<TTileKey, std::pair<int, uint64_t>, TTileKeyHash> FQueued;  // place in FQueue; under FMutex
  std::unordered_map<TTileKey, uint64_t, TTileKeyHash> FActive;  // under way (or waiting to retry): its generation; under FMutex
  // Of FActive, the tiles waiting to be tried again: they hold no place of
  // MaxInFlight, so a server that cannot be reached, or tiles it fails,
  // keep none of the others waiting; under FMutex.
  std::unordered_set<TTileKey, TTileKeyHash> FResting;
  std::unordered_set<TTileKey, TTileKeyHash> FFailed;            // under FMutex
  uint64_t FAsked = 0;       // requests ever queued, for first-come order; under FMutex
  uint64_t FGeneration = 0;  // raised by cancels, so late results of a cancelled fetch are dropped; under FMutex
  bool FStopping = false;    // under FMutex
  bool FHttp2 = false;       // the server's latest answer came over HTTP/2; under FMutex

  std::unique_ptr<QThread> FThread;     // runs the network's event loop
  std::unique_ptr<QObject> FContext;    // lives on FThread; owns the network access manager
  std::unique_ptr<QThreadPool> FPool;   // reads files and decodes
};

// Reads a description (or any small file) from a URL or a path, blocking
// the calling thread (never the user-interface thread) for at most
// options.TimeoutMs between bytes. Throws EGliskoError
// "Cannot open %s" naming the address, with the reason as detail.
// A cancel flag, when given, ends the wait within 50 ms of its being set
// (the error then says "cancelled").
std::string FetchSmallFile(const std::string& address, bool remote, const TTileFetcherOptions& options,
                           const std::atomic<bool>* cancel = nullptr);
