#pragma once
#include <cstdint>

// Bookkeeping shared by the transition and the continuous zoom, whose loops
// nest inside each other through event pumping. The most recently started
// loop owns the view: every start takes a new epoch, and an outer loop that
// finds the epoch moved on after a pump knows a newer one has run inside it.
// The depth tells the window when the outermost loop has returned, which is
// when a deferred close may release the pyramid.
class TNavigationLoops {
 public:
  // One running loop: entered on construction, left on destruction.
  class TEntry {
   public:
    explicit TEntry(TNavigationLoops& loops) : FLoops(loops), FEpoch(loops.Start()), FDepth(++loops.FDepth) {}
    ~TEntry() { --FLoops.FDepth; }
    TEntry(const TEntry&) = delete;
    TEntry& operator=(const TEntry&) = delete;

    // False once another loop has started since this one (re)started.
    bool Current() const { return FLoops.FEpoch == FEpoch; }
    // Takes over the view again as the newest loop.
    void Restart() { FEpoch = FLoops.Start(); }
    // A newer one still runs: one that lives across events (a drag of the
    // map) rather than inside a pump. It owns the status line.
    bool NewerRunning() const { return FLoops.FDepth > FDepth; }

   private:
    TNavigationLoops& FLoops;
    uint64_t FEpoch;
    int FDepth;  // loops running, this one included, when it was entered
  };

  // How many loops are running, nested.
  int Busy() const { return FDepth; }

 private:
  uint64_t Start() { return ++FEpoch; }

  uint64_t FEpoch = 0;  // bumped by every start
  int FDepth = 0;       // loops entered and not yet left
};
