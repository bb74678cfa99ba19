#include "platform/helperthread.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

class THelper {
 public:
  // The helper, or null where a second thread would not help or cannot be had.
  static THelper* Instance() {
    // A count of 0 means unknown: a second thread is tried then.
    if (std::thread::hardware_concurrency() == 1) return nullptr;
    static THelper helper;
    return helper.FThread.joinable() ? &helper : nullptr;
  }

  ~THelper() {
    if (!FThread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FWake.notify_one();
    FThread.join();
  }

  bool Offer(const std::function<void()>* job) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FClaimed || FStop) return false;
    FClaimed = true;
    FJob = job;
    FWake.notify_one();
    return true;
  }

  void Withdraw() {
    std::unique_lock<std::mutex> lock(FMutex);
    FJob = nullptr;
    FDone.wait(lock, [this] { return !FRunning; });
    FClaimed = false;
  }

 private:
  THelper() {
    try {
      FThread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to be had: every caller works alone.
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
      FWake.wait(lock, [this] { return FStop || FJob != nullptr; });
      if (FStop) return;
      const std::function<void()>* job = FJob;
      FJob = nullptr;
      FRunning = true;
      lock.unlock();
      (*job)();
      lock.lock();
      FRunning = false;
      FDone.notify_all();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::condition_variable FDone;
  const std::function<void()>* FJob = nullptr;  // offered and not yet begun; owned by its THelperJob
  bool FClaimed = false;                        // a THelperJob holds the helper, from offer to withdrawal
  bool FRunning = false;                        // the helper is inside a job
  bool FStop = false;                           // the program is ending
  std::thread FThread;
};

}  // namespace

THelperJob::THelperJob(std::function<void()> job) : FJob(std::move(job)) {
  THelper* helper = THelper::Instance();
  FOffered = helper && helper->Offer(&FJob);
}

void THelperJob::Withdraw() {
  if (!FOffered) return;
  THelper::Instance()->Withdraw();
  FOffered = false;
}

void RunWithHelper(const std::function<void()>& caller, const std::function<void()>& helper) {
  THelperJob job(helper);
  caller();
}

}  // namespace platform
