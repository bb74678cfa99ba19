#pragma once
#include <functional>

namespace platform {

// The program's one helper thread, which lets a long computation use a second
// core. It is started on first use and kept, so handing it work costs a
// wake-up rather than a thread start, and it is stopped and joined when the
// program ends.
//
// The rule that keeps a busy machine from stalling the program: whoever hands
// the helper a job does the same work itself meanwhile, the two sharing it out
// as they go (rows taken from a common counter, say). When the caller has
// finished, a job the helper has not begun is taken back, so the caller never
// waits for a thread the scheduler has not run; only a job already running is
// waited for, and it ends as soon as no work is left. The helper serves one
// job at a time: a second caller finds it taken and does all its work alone.
// Jobs must not throw.

// A job offered to the helper for the life of this object. The destructor
// (or Withdraw) takes it back, or waits for it to end if the helper has
// begun it; whatever the job captures must outlive that.
class THelperJob {
 public:
  explicit THelperJob(std::function<void()> job);
  ~THelperJob() { Withdraw(); }
  THelperJob(const THelperJob&) = delete;
  THelperJob& operator=(const THelperJob&) = delete;

  // False when the helper was taken, or no second thread can be had (one
  // core, or the system refused a thread): then the caller does it all.
  bool Offered() const { return FOffered; }
  // Returns once the helper no longer runs the job and never will.
  void Withdraw();

 private:
  std::function<void()> FJob;  // what the helper runs; kept here while offered
  bool FOffered = false;
};

// Runs caller() here and, if the helper is free, helper() on the helper at the
// same time; returns when neither runs any more. The two must share the work
// out between them as above.
void RunWithHelper(const std::function<void()>& caller, const std::function<void()>& helper);

}  // namespace platform
