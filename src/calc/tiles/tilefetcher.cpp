/*
 * Takes tiles from files, a disc cache or a server and turns them into cached bitmaps. Request
 * queues a key by priority; Pump moves keys into the active table and starts them; their bytes
 * reach Fetched on a worker, which decodes and caches them, then ends in Finish or Retry. One
 * mutex guards the tables, and a key's entry in the active table keeps its work alive: cancelling
 * erases it, and later steps stop when they miss it. The fetcher's network objects are used on its
 * network thread, reached through Post. FetchSmallFile instead blocks its caller, sharing only the
 * request and reply helpers.
 */
#include "calc/tiles/tilefetcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <ctime>
#include <fstream>
#include <vector>

#include "calc/tiles/tiledecoder.h"
#include "calc/tiles/tiledescription.h"
#include "platform/errors.h"
#include "platform/messagename.h"
#include "platform/regularfile.h"

using platform::EGliskoError;

namespace {

// A tile's compressed bytes can be no larger than this: a 4096 x 4096 tile
// stored without compression, and then some.
constexpr qint64 MaxTileBytes = qint64{64} << 20;

QNetworkRequest MakeRequest(const std::string& address, const TTileFetcherOptions& options) {
  QNetworkRequest request(QUrl(QString::fromStdString(address)));
  // Redirects may go from http to https but not from https back to http; such a step fails the
  // request.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(options.MaxRedirects);
  request.setTransferTimeout(options.TimeoutMs);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Glisko"));
  if (!options.ExtraCaFile.empty()) {
    // Starts from the default configuration, so the extra certificates add to the system's instead
    // of replacing them.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QString::fromStdString(options.ExtraCaFile));
    request.setSslConfiguration(tls);
  }
  return request;
}

// Stops a download that grows past limit bytes.
void CapDownload(QNetworkReply* reply, qint64 limit) {
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64) {
    if (received > limit) {
      // Marked before the abort, because abort emits finished at once and the handlers then read
      // this mark to tell an oversized body from a cancelled request.
      reply->setProperty("glisko.tooLarge", true);
      reply->abort();
    }
  });
}

// What went wrong with a finished reply, in words; empty when it brought a
// whole body with a success status.
std::string ReplyProblem(QNetworkReply* reply, qint64 limit) {
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Comes before the error check: the abort also leaves an error on the reply, which would hide
  // the real reason.
  if (reply->property("glisko.tooLarge").toBool()) {
    return "larger than " + std::to_string(limit) + " bytes";
  }
  if (reply->error() != QNetworkReply::NoError) {
    std::string reason = reply->errorString().toStdString();
    // The status is put in front only when Qt's text lacks it: 404 with "Not Found" becomes "HTTP
    // 404: Not Found", while a text already holding 404 stays as it is.
    if (status != 0 && reason.find(std::to_string(status)) == std::string::npos) {
      reason = "HTTP " + std::to_string(status) + ": " + reason;
    }
    return reason;
  }
  // Reached without a Qt error, for instance by a 304 when no copy was kept to answer for.
  if (status < 200 || status > 299) return "HTTP status " + std::to_string(status);
  return {};
}

// The bytes of a file on disc, at most limit of them.
std::string ReadFileBytes(const std::string& path, uint64_t limit) {
  platform::TRegularFile file(path);
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (file.Size() > limit) {
    throw EGliskoError(platform::FormatMessage("Cannot open file %s", platform::MessageFileName(path)),
                       "larger than " + std::to_string(limit) + " bytes");
  }
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(file.Fd(), bytes.data() + done, bytes.size() - done);
    // A read may return fewer bytes than asked, hence the loop; 0 (the file shrank after its size
    // was taken) and -1 (a read error) both end it with an exception.
    if (n <= 0) {
      throw EGliskoError(platform::FormatMessage("Cannot open file %s", platform::MessageFileName(path)),
                         "the file ended early");
    }
    done += static_cast<size_t>(n);
  }
  return bytes;
}

// Wall-clock time, since the freshness it is compared with is kept on disc between runs.
int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Asks the server to answer 304 when the kept copy is still its current one.
void AskIfChanged(QNetworkRequest& request, const TTileFreshness& kept) {
  // A copy with neither validator adds no header, so the request is a plain one and the server
  // sends the whole body again.
  if (!kept.ETag.empty()) request.setRawHeader("If-None-Match", QByteArray::fromStdString(kept.ETag));
  if (!kept.LastModified.empty()) {
    request.setRawHeader("If-Modified-Since", QByteArray::fromStdString(kept.LastModified));
  }
}

TCachingHeaders CachingHeadersOf(QNetworkReply* reply) {
  // A header the reply lacks comes out as an empty string.
  const auto header = [reply](const char* name) { return reply->rawHeader(name).toStdString(); };
  return TCachingHeaders{header("Cache-Control"), header("Expires"), header("Date"), header("ETag"),
                         header("Last-Modified")};
}

// What a finished reply gives to decode, and what becomes of the disc's
// copy once it is known whether the bytes decoded.
struct TReplyOutcome {
  std::string Body;
  std::string Error;                   // empty: Body is to be decoded
  std::function<void(bool)> Decoded;   // runs on a worker; may be empty
};

// Network thread: reads the reply; the disc is touched only later, in
// Decoded, on a worker.
TReplyOutcome Outcome(QNetworkReply* reply, qint64 limit, TTileDiscCache* disc, const std::string& address,
                      std::optional<TTileDiscCache::TEntry> kept) {
  TReplyOutcome outcome;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Used only where a kept entry exists; that entry came from the disc cache, so disc is not null
  // there.
  const auto forgetIfBad = [disc, address](bool ok) {
    if (!ok) disc->Forget(address);
  };
  // Must come before ReplyProblem, which counts a 304 as a failure because it lies outside 200 to
  // 299.
  if (kept && status == 304) {
    // Unchanged: the kept body, fresh again for as long as the answer says.
    std::optional<TTileFreshness> fresh = FreshnessOf(CachingHeadersOf(reply), NowSeconds());
    if (fresh) {
      // A 304 may leave out the validators; the old ones are carried over, or the next stale use
      // could not ask whether the copy changed.
      if (fresh->ETag.empty()) fresh->ETag = kept->Freshness.ETag;
      if (fresh->LastModified.empty()) fresh->LastModified = kept->Freshness.LastModified;
    }
    outcome.Body = std::move(kept->Body);
    // The copy is dropped in two cases: its bytes did not decode, or the answer gave no freshness,
    // meaning it may no longer be kept.
    outcome.Decoded = [disc, address, fresh](bool ok) {
      if (ok && fresh) {
        disc->Refresh(address, *fresh);
      } else {
        disc->Forget(address);
      }
    };
    return outcome;
  }
  outcome.Error = ReplyProblem(reply, limit);
  if (outcome.Error.empty()) {
    outcome.Body = reply->readAll().toStdString();
    if (disc) {
      // The closure holds its own copy of the body, because Body itself is moved away for
      // decoding. Freshness is worked out now, while the reply still exists and the time of
      // arrival is right.
      outcome.Decoded = [disc, address, body = outcome.Body,
                         fresh = FreshnessOf(CachingHeadersOf(reply), NowSeconds())](bool ok) {
        // Only bytes that made a whole tile are kept; no-store is never kept.
        if (ok && fresh) {
          disc->Store(address, body, *fresh);
        } else if (ok) {
          // An older copy under this address must go too, now that the server forbids keeping the
          // response.
          disc->Forget(address);
        }
      };
    }
    return outcome;
  }
  // Only silence (status 0) or a server error falls back on the kept copy: a 503 shows the old
  // tile, while a 404 is a real answer and stays an error. The copy's freshness is not renewed, so
  // the next use asks the server again.
  if (kept && (status == 0 || status >= 500) && !reply->property("glisko.tooLarge").toBool()) {
    // No answer (offline, a time-out, a server down): what was seen before
    // is shown rather than nothing.
    outcome.Error.clear();
    outcome.Body = std::move(kept->Body);
    outcome.Decoded = forgetIfBad;
  }
  return outcome;
}

}  // namespace

TTileFetcher::TTileFetcher(std::shared_ptr<const TTileSource> source, std::shared_ptr<TTileCache> cache,
                           TArrived arrived, TTileFetcherOptions options)
    : FSource(std::move(source)),
      FCache(std::move(cache)),
      FArrived(std::move(arrived)),
      FOptions(std::move(options)),
      FThread(std::make_unique<QThread>()),
      FContext(std::make_unique<QObject>()),
      FPool(std::make_unique<QThreadPool>()) {
  // Half the processors but at least two workers: 8 give 4 threads, while 1 or 2 give 2.
  FPool->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
  // Calls posted to FContext run on the thread it lives on, so this move is what makes Post reach
  // the network thread.
  FContext->moveToThread(FThread.get());
  FThread->start();
}

// The order matters: clear the tables so running work finds nothing to continue, end the replies,
// wait for the workers while the event loop still takes their posts, then stop the thread. It must
// not run on the network thread or a pool worker, as it would wait for itself; so arrived must not
// destroy the fetcher.
TTileFetcher::~TTileFetcher() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStopping = true;
    FQueue.clear();
    FQueued.clear();
    FActive.clear();
    FResting.clear();
  }
  // The manager and its replies belong to the network thread: they end there.
  QMetaObject::invokeMethod(
      FContext.get(), [this] { qDeleteAll(FContext->children()); }, Qt::BlockingQueuedConnection);
  FPool->waitForDone();
  FThread->quit();
  FThread->wait();
}

// Always queued, even from the network thread itself, so call never runs inside its caller.
void TTileFetcher::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(FContext.get(), std::move(call), Qt::QueuedConnection);
}

void TTileFetcher::Request(const TTileKey& key, int priority) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FStopping || FActive.count(key) || FFailed.count(key)) return;
    if (const auto queued = FQueued.find(key); queued != FQueued.end()) {
      // An equal or less urgent request changes nothing, so the tile keeps its earlier place.
      if (priority >= queued->second.first) return;
      FQueue.erase(queued->second);
      FQueued.erase(queued);
    } else if (FCache->Contains(key)) {
      return;
    }
    // The running number breaks ties, first come first served. A tile moved up gets a new number:
    // raised from 5 to 0, it goes behind the tiles already waiting at 0.
    const std::pair<int, uint64_t> place{priority, FAsked++};
    FQueue.emplace(place, key);
    FQueued.emplace(key, place);
  }
  Post([this] { Pump(); });
}

// A waiting tile simply leaves the queue. For an active one, erasing its entry is the cancellation
// itself; the posted abort only saves the transfer.
void TTileFetcher::Cancel(const TTileKey& key) {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (const auto queued = FQueued.find(key); queued != FQueued.end()) {
      FQueue.erase(queued->second);
      FQueued.erase(queued);
      return;
    }
    const auto active = FActive.find(key);
    if (active == FActive.end()) return;
    // Remembered so that the abort hits this very download, even if the same tile is asked for
    // again before the posted call runs.
    generation = active->second;
    FActive.erase(active);
    FResting.erase(key);
  }
  Post([this, generation] {
    // Finds nothing when the tile is being read from disc, decoded or waiting for a retry; then
    // only the freed place matters, and Pump fills it.
    auto* reply = FContext->findChild<QNetworkReply*>(QString::number(generation));
    // One that finished already is on its way out (and must not be aborted twice).
    if (reply && !reply->isFinished()) reply->abort();
    Pump();
  });
}

void TTileFetcher::Withdraw(const TTileKey& key) {
  std::lock_guard<std::mutex> lock(FMutex);
  // No Pump is needed here, since a waiting tile held no place among the running ones.
  if (const auto queued = FQueued.find(key); queued != FQueued.end()) {
    FQueue.erase(queued->second);
    FQueued.erase(queued);
  }
}

// FFailed is left alone, so tiles that failed for good are still refused afterwards.
void TTileFetcher::CancelAll() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FQueue.clear();
    FQueued.clear();
    FActive.clear();
    FResting.clear();
  }
  Post([this] {
    // Every reply under way belongs to a cancelled request now.
    for (auto* reply : FContext->findChildren<QNetworkReply*>())
      if (!reply->isFinished()) reply->abort();
  });
}

size_t TTileFetcher::Pending() const {
  std::lock_guard<std::mutex> lock(FMutex);
  // Tiles resting before a retry count too. Finish erases a tile before calling arrived, so the
  // last one is no longer counted when arrived hears of it.
  return FQueue.size() + FActive.size();
}

int TTileFetcher::InFlightLimit() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return LimitLocked();
}

// FHttp2 starts false, so the first requests go out under the lower limit until an answer shows
// HTTP/2.
int TTileFetcher::LimitLocked() const { return FHttp2 ? FOptions.MaxInFlightHttp2 : FOptions.MaxInFlight; }

bool TTileFetcher::Waiting(const TTileKey& key) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FQueued.count(key) != 0 || FActive.count(key) != 0;
}

bool TTileFetcher::Failed(const TTileKey& key) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFailed.count(key) != 0;
}

void TTileFetcher::Pump() {
  for (;;) {
    TTileKey key;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      // FResting is a subset of FActive, so the difference cannot wrap below zero. With 10 active,
      // 3 of them resting and a limit of 8, 7 are running and one more may start.
      if (FStopping || FQueue.empty() || FActive.size() - FResting.size() >= static_cast<size_t>(LimitLocked())) return;
      key = FQueue.begin()->second;
      FQueue.erase(FQueue.begin());
      FQueued.erase(key);
      // Done under the same lock as leaving the queue, so Request and Waiting never see the tile
      // in neither table. The new number sets this fetch apart from an earlier one of the same
      // tile.
      FActive[key] = ++FGeneration;
    }
    // Outside the lock, because Start takes FMutex itself and the mutex is not recursive.
    Start(key, 1);
  }
}

void TTileFetcher::Start(const TTileKey& key, int attempt) {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    const auto active = FActive.find(key);
    if (active == FActive.end()) return;
    generation = active->second;
  }
  const std::string address = FSource->TileAddress(key.Level, key.Column, key.Row);
  if (!FSource->Remote()) {
    FPool->start([this, key, attempt, address] {
      std::string bytes, error;
      try {
        bytes = ReadFileBytes(address, MaxTileBytes);
      } catch (const EGliskoError& e) {
        // The failure travels on as text, so Fetched handles it like a failed download and
        // retries.
        error = e.Detail().empty() ? e.what() : e.Detail();
      }
      Fetched(key, attempt, std::move(bytes), std::move(error));
    });
    return;
  }
  if (FOptions.Disc) {
    // The disc is read on a worker, never on the network thread.
    FPool->start([this, key, attempt, generation, address] {
      std::optional<TTileDiscCache::TEntry> kept = FOptions.Disc->Find(address);
      if (kept && kept->Freshness.Fresh(NowSeconds())) {
        // A fresh copy skips the server altogether. If it does not decode it is forgotten, so the
        // retry finds nothing on disc and downloads.
        Fetched(key, attempt, std::move(kept->Body), {}, [this, address](bool ok) {
          if (!ok) FOptions.Disc->Forget(address);
        });
        return;
      }
      Post([this, key, attempt, generation, address, kept = std::move(kept)]() mutable {
        Download(key, attempt, generation, address, std::move(kept));
      });
    });
    return;
  }
  Download(key, attempt, generation, address, std::nullopt);
}

void TTileFetcher::Download(const TTileKey& key, int attempt, uint64_t generation, const std::string& address,
                            std::optional<TTileDiscCache::TEntry> kept) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    const auto active = FActive.find(key);
    // The disc lookup took time on a worker; comparing generations also catches a tile cancelled
    // and asked for again, which has a newer fetch of its own.
    if (active == FActive.end() || active->second != generation) return;  // cancelled meanwhile
  }
  auto* manager = FContext->findChild<QNetworkAccessManager*>();
  // Made on first use, here rather than in the constructor, because a Qt object belongs to the
  // thread that creates it.
  if (!manager) manager = new QNetworkAccessManager(FContext.get());
  QNetworkRequest request = MakeRequest(address, FOptions);
  if (kept) AskIfChanged(request, kept->Freshness);
  QNetworkReply* reply = manager->get(request);
  // Found by its generation when cancelled; owned by the context so the
  // destructor ends it on this thread.
  reply->setParent(FContext.get());
  reply->setObjectName(QString::number(generation));
  CapDownload(reply, MaxTileBytes);
  QObject::connect(reply, &QNetworkReply::finished, FContext.get(),
                   [this, reply, key, attempt, generation, address, kept = std::move(kept)]() mutable {
    // Deferred, since a reply must not be deleted inside its own signal and is still read below.
    reply->deleteLater();
    bool roomMade = false;
    bool cancelled = false;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      // Any answer tells how the server speaks now, a cancelled one too; no
      // answer (no connection, an abort) tells nothing.
      if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        const bool http2 = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
        // Only the change from HTTP/1.1 to HTTP/2 makes room: with the default limits 40 more
        // requests may start at once, without waiting for another tile to finish.
        roomMade = http2 && !FHttp2;
        FHttp2 = http2;
      }
      const auto active = FActive.find(key);
      cancelled = active == FActive.end() || active->second != generation;
    }
    if (roomMade) Pump();
    if (cancelled) return;
    TReplyOutcome outcome = Outcome(reply, MaxTileBytes, FOptions.Disc.get(), address, std::move(kept));
    // The reply has been read by now, so decoding and disc writes can leave the network thread
    // free for other transfers. An outcome with an error goes the same way and ends in Retry.
    FPool->start([this, key, attempt, outcome = std::move(outcome)]() mutable {
      Fetched(key, attempt, std::move(outcome.Body), std::move(outcome.Error), outcome.Decoded);
    });
  });
}

void TTileFetcher::Fetched(const TTileKey& key, int attempt, std::string bytes, std::string error,
                           const std::function<void(bool)>& decoded) {
  if (error.empty()) {
    try {
      // The level's geometry gives the size the tile must decode to; tiles at the right or bottom
      // edge may be smaller.
      const TLevelRect rect = FSource->TileRect(key.Level, key.Column, key.Row);
      auto tile = std::make_shared<platform::TBitmap>(DecodeTile(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                                 bytes.size(), static_cast<int>(rect.Width),
                                                                 static_cast<int>(rect.Height)));
      {
        std::lock_guard<std::mutex> lock(FMutex);
        if (!FActive.count(key)) return;  // cancelled while it was decoded
      }
      if (decoded) decoded(true);
      // Inserted before Finish takes the tile off the active table: a Request in between finds it
      // in one or the other and does not fetch it twice.
      FCache->Insert(key, std::move(tile));
      Finish(key, true);
      return;
    } catch (const std::exception&) {
      // Undecodable, cut short or of the wrong size: tried again like a
      // failed request (a kept copy is let go first, so the retry asks the
      // server).
      if (decoded) decoded(false);
    }
  }
  Retry(key, attempt);
}

// Attempts count from 1. With the defaults of 4 tries and 200 ms, the waits after tries 1, 2 and 3
// are 200, 400 and 800 ms, and a failed fourth try is final.
void TTileFetcher::Retry(const TTileKey& key, int attempt) {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    const auto active = FActive.find(key);
    if (active == FActive.end()) return;
    generation = active->second;
    if (attempt >= FOptions.Attempts) {
      // Marked failed while still active, so no Request can slip in before Finish removes it.
      FFailed.insert(key);
    } else {
      FResting.insert(key);
    }
  }
  if (attempt >= FOptions.Attempts) {
    Finish(key, false);
    return;
  }
  // The cap on the shift keeps a large Attempts from overflowing: 200 ms grows to 13,107,200 ms at
  // most.
  const int wait = FOptions.FirstRetryMs << std::min(attempt - 1, 16);
  Post([this, key, attempt, generation, wait] {
    // Its place goes to the next tile meanwhile.
    Pump();
    // Started from a posted call because the timer needs a thread with a Qt event loop, which the
    // pool workers lack.
    QTimer::singleShot(wait, FContext.get(), [this, key, attempt, generation] {
      {
        std::lock_guard<std::mutex> lock(FMutex);
        const auto active = FActive.find(key);
        if (active == FActive.end() || active->second != generation) return;
        // From here the tile counts towards the limit again.
        FResting.erase(key);
      }
      Start(key, attempt + 1);
    });
  });
}

void TTileFetcher::Finish(const TTileKey& key, bool ok) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Whoever erases the entry decides: if a cancel came first, arrived is not called for this
    // tile.
    if (FActive.erase(key) == 0) return;
    FResting.erase(key);
  }
  // Called without FMutex held, so arrived may itself call Request or Cancel.
  FArrived(key, ok);
  Post([this] { Pump(); });
}

std::string FetchSmallFile(const std::string& address, bool remote, const TTileFetcherOptions& options,
                           const std::atomic<bool>* cancel) {
  const auto cannot = [&address](const std::string& why) {
    return EGliskoError(platform::FormatMessage("Cannot open %s", platform::MessageFileName(address)), why);
  };
  if (!remote) {
    try {
      return ReadFileBytes(address, MaxDescriptionBytes);
    } catch (const EGliskoError& e) {
      throw cannot(e.Detail().empty() ? platform::TRegularFile::Problem(address) : e.Detail());
    }
  }
  std::optional<TTileDiscCache::TEntry> kept = options.Disc ? options.Disc->Find(address) : std::nullopt;
  // A local file or a fresh kept copy returns before the check below, so neither needs a Qt
  // application.
  if (kept && kept->Freshness.Fresh(NowSeconds())) return std::move(kept->Body);
  if (!QCoreApplication::instance()) throw cannot("the network is not set up in this program");
  QNetworkAccessManager manager;
  QEventLoop loop;
  QNetworkRequest request = MakeRequest(address, options);
  if (kept) AskIfChanged(request, kept->Freshness);
  QNetworkReply* reply = manager.get(request);
  CapDownload(reply, static_cast<qint64>(MaxDescriptionBytes));
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer watch;
  // The flag is a plain atomic that cannot signal, so a timer looks at it every 50 ms while the
  // loop runs.
  if (cancel) {
    QObject::connect(&watch, &QTimer::timeout, reply, [reply, cancel] {
      if (cancel->load()) reply->abort();
    });
    watch.start(50);
  }
  // A reply finished already has emitted its signal, and the loop would then wait for a quit that
  // never comes. User input is held back so that the nested loop cannot start other actions.
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  TReplyOutcome outcome =
      Outcome(reply, static_cast<qint64>(MaxDescriptionBytes), options.Disc.get(), address, std::move(kept));
  delete reply;
  // Checked before the outcome is used: an aborted reply looks like no answer, for which Outcome
  // may offer a stale kept copy, and a cancelled call would then seem to succeed.
  if (cancel && cancel->load()) throw cannot("cancelled");
  if (!outcome.Error.empty()) throw cannot(outcome.Error);
  // A description is checked where it is parsed; kept as it came.
  if (outcome.Decoded) outcome.Decoded(true);
  return std::move(outcome.Body);
}
