#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "calc/pyramid/mipmapmap.h"
#include "calc/decode/rowsource.h"

// Builds pyramids on a worker thread of its own, one load at a time, so the
// thread that owns the loader (the user-interface thread) never waits for a
// decoder. The owner's thread starts and cancels loads and is told the
// outcome through post, which must run the call it is given later on the
// owner's thread (the window posts it as a queued call). The worker touches
// only the pyramid it builds and the source; the owner may render that
// pyramid's finished rows while it grows (see TMipMapMap) and must not touch
// anything else of it until the outcome arrives.
class TPyramidLoader {
 public:
  using TPost = std::function<void(std::function<void()>)>;
  // The outcome of one load, delivered on the owner's thread: the complete
  // pyramid, or the message of the error that ended it. A cancelled load
  // delivers nothing.
  struct TOutcome {
    std::shared_ptr<TMipMapMap> Map;  // complete; null on an error
    std::string Error;                // the error's message; empty on success
    std::string ErrorDetail;          // which file and why, when the error tells
    std::string Warning;              // with a pyramid: what the person should know (a damaged image, unkept pyramids)
  };
  using TDone = std::function<void(TOutcome)>;

  // settings: the memory limit and the pyramid cache of every load.
  explicit TPyramidLoader(TPost post, TBuildSettings settings = {});
  // Cancels the running load and waits for the worker, which stops within
  // one batch of rows.
  ~TPyramidLoader();
  TPyramidLoader(const TPyramidLoader&) = delete;
  TPyramidLoader& operator=(const TPyramidLoader&) = delete;

  // Starts building a pyramid from source; a load still running is
  // cancelled first. done runs on the owner's thread when the load ends,
  // unless it was cancelled before that.
  void Start(std::unique_ptr<TRowSource> source, TDone done);
  // The same for a pyramid that open makes on the worker (a tiled map, whose
  // description is fetched there); open throws EGliskoError on a fault and
  // should return soon after *cancel is set.
  using TOpen = std::function<void(TMipMapMap& map, const std::atomic<bool>* cancel)>;
  void Start(TOpen open, TDone done);
  // Ends the running load: its outcome never arrives, and its pyramid is
  // freed as soon as the worker lets go of it (within one batch of rows).
  // False when no load was running.
  bool Cancel();
  // The settings of the loads started from now on.
  void SetSettings(TBuildSettings settings) { FSettings = std::move(settings); }
  // A load has started and its outcome has not been delivered.
  bool Loading() const { return FPartial != nullptr; }
  // The pyramid being built, once its size is known (null before, and when
  // no load runs): for pictures of the rows built so far.
  const TMipMapMap* Partial() const;
  // Share of level 0's rows decoded, 0 to 1.
  double Progress() const;

 private:
  struct TJob {
    uint64_t Number = 0;
    std::unique_ptr<TRowSource> Source;
    TOpen Open;  // instead of Source
    TBuildSettings Settings;
    std::shared_ptr<TMipMapMap> Map;
    std::shared_ptr<std::atomic<bool>> Cancel;
  };
  void Run();
  void Queue(std::unique_ptr<TJob> job, TDone done);
  void Finish(uint64_t number, TOutcome outcome);

  TPost FPost;
  TBuildSettings FSettings;                       // of the loads to come; owner's thread
  TDone FDone;                                    // of the current load; owner's thread
  uint64_t FJobs = 0;                             // loads started; owner's thread
  std::shared_ptr<TMipMapMap> FPartial;           // the current load's pyramid, shared with the worker; owner's thread
  std::shared_ptr<std::atomic<bool>> FCancel;     // the current load's cancel flag, shared with the worker

  std::mutex FMutex;
  std::condition_variable FWake;
  std::unique_ptr<TJob> FNext;  // the load the worker takes next, under FMutex
  bool FQuit = false;           // under FMutex
  std::thread FWorker;          // started with the first load
};
