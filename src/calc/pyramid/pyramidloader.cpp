/*
 * Runs pyramid builds one at a time on a worker thread and hands outcomes back to the owner's
 * thread. Starting a load cancels the current one, puts a job in the single slot FNext and wakes
 * the worker, which builds the map and then posts a call to Finish. The slot and the quit flag are
 * shared under FMutex; the cancel flag is an atomic that both sides hold. The job's number lets
 * Finish turn away an outcome that a later load has overtaken.
 */
#include "calc/pyramid/pyramidloader.h"

#include <exception>
#include <utility>

#include "platform/errors.h"

TPyramidLoader::TPyramidLoader(TPost post, TBuildSettings settings)
    : FPost(std::move(post)), FSettings(std::move(settings)) {}

TPyramidLoader::~TPyramidLoader() {
  Cancel();
  {
    // Set under the mutex, so the worker cannot test its wait condition, miss the notification and
    // then sleep for good while join waits.
    std::lock_guard<std::mutex> lock(FMutex);
    FQuit = true;
  }
  FWake.notify_all();
  if (FWorker.joinable()) FWorker.join();
}

void TPyramidLoader::Start(std::unique_ptr<TRowSource> source, TDone done) {
  auto job = std::make_unique<TJob>();
  job->Source = std::move(source);
  Queue(std::move(job), std::move(done));
}

void TPyramidLoader::Start(TOpen open, TDone done) {
  auto job = std::make_unique<TJob>();
  job->Open = std::move(open);
  Queue(std::move(job), std::move(done));
}

void TPyramidLoader::Queue(std::unique_ptr<TJob> job, TDone done) {
  Cancel();
  job->Number = ++FJobs;
  job->Settings = FSettings;
  job->Map = std::make_shared<TMipMapMap>();
  job->Cancel = std::make_shared<std::atomic<bool>>(false);
  FPartial = job->Map;
  FCancel = job->Cancel;
  FDone = std::move(done);
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FNext = std::move(job);
  }
  if (!FWorker.joinable()) FWorker = std::thread([this] { Run(); });
  FWake.notify_all();
}

bool TPyramidLoader::Cancel() {
  if (!FPartial) return false;
  // Stops a job the worker has already taken; clearing the slot below only reaches one still
  // waiting.
  FCancel->store(true);
  {
    // A load the worker has not taken yet is dropped here and now.
    std::lock_guard<std::mutex> lock(FMutex);
    FNext.reset();
  }
  FPartial.reset();
  FCancel.reset();
  FDone = nullptr;
  return true;
}

const TMipMapMap* TPyramidLoader::Partial() const {
  return FPartial && FPartial->LevelsAllocated() ? FPartial.get() : nullptr;
}

double TPyramidLoader::Progress() const {
  const TMipMapMap* map = Partial();
  if (!map || map->ImageHeight() <= 0) return 0;
  // The cast keeps the fraction: 300 rows built of 1200 give 0.25.
  return static_cast<double>(map->RowsBuiltCount(0)) / map->ImageHeight();
}

void TPyramidLoader::Run() {
  for (;;) {
    std::unique_ptr<TJob> job;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      FWake.wait(lock, [this] { return FQuit || FNext; });
      if (FQuit) return;
      job = std::move(FNext);
    }
    TOutcome outcome;
    bool complete = false;
    try {
      if (job->Open) {
        job->Open(*job->Map, job->Cancel.get());
        // Open returns nothing, so the flag alone tells a finished map from an abandoned one.
        complete = !job->Cancel->load();
      } else {
        complete = job->Map->Build(*job->Source, job->Settings, job->Cancel.get());
      }
    } catch (const platform::EGliskoError& e) {
      outcome.Error = e.what();
      outcome.ErrorDetail = e.Detail();
    } catch (const std::exception& e) {
      outcome.Error = e.what();
    }
    if (complete) {
      // A tiled map has no source of rows: its failed tiles are drawn from
      // coarser ones instead.
      const std::string damage = job->Source ? job->Source->Damage() : std::string();
      if (!damage.empty()) outcome.Warning = DamageWarning(job->Source->FilePath(), damage);
      const auto& cache = job->Settings.Cache;
      const std::string refused = cache ? cache->TakeWarning() : std::string();
      if (!refused.empty()) outcome.Warning += (outcome.Warning.empty() ? "" : "\n") + refused;
    }
    // The source (an open file, a decoder) goes first; a cancelled pyramid
    // goes with the job, unless the owner still holds it for a moment.
    job->Source.reset();
    if (complete) outcome.Map = std::move(job->Map);
    const uint64_t number = job->Number;
    // Read before the job, which holds the pointer to the flag, is destroyed.
    const bool cancelled = job->Cancel->load();
    job.reset();
    if (cancelled) continue;
    if (!complete && outcome.Error.empty()) continue;
    FPost([this, number, outcome = std::move(outcome)]() mutable { Finish(number, std::move(outcome)); });
  }
}

void TPyramidLoader::Finish(uint64_t number, TOutcome outcome) {
  // A load cancelled or replaced after its outcome was posted is over.
  if (number != FJobs || !FPartial) return;
  // The load's state is cleared before done is called, so done may start another load without its
  // callback being wiped afterwards.
  TDone done = std::move(FDone);
  FDone = nullptr;
  FPartial.reset();
  FCancel.reset();
  if (done) done(std::move(outcome));
}
