#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "calc/decode/rowsource.h"
#include "platform/bitmap.h"
#include "platform/errors.h"

// A row source that a test steps by hand, so a load can be watched and
// interrupted at any stage without depending on timing. The source runs on
// the loading thread and waits there until the test lets it go on; the test
// side (THandRowSource::TControl) lets it read the header, write rows up to
// a count, or fail, and each step returns once the source has done it.
class THandRowSource : public TRowSource {
 public:
  // Blue, green, red of pixel (x, y).
  using TPixel = std::function<void(int x, int y, uint8_t* bgr)>;

  // What the test holds; shared with the source, which the loader owns and
  // drops when it is done with it.
  class TControl {
   public:
    // Lets the header be read and waits until it has been (or the load was
    // cancelled, or never got that far because the source is gone).
    void AllowHeader() {
      std::unique_lock<std::mutex> lock(FMutex);
      FHeaderAllowed = true;
      FChanged.notify_all();
      FChanged.wait(lock, [this] { return FHeaderRead || FGone || FStopped; });
    }
    // Lets rows up to rows be written and waits until they are (or the load
    // stopped).
    void AllowRows(int rows) {
      std::unique_lock<std::mutex> lock(FMutex);
      FHeaderAllowed = true;
      FRowsAllowed = rows;
      FChanged.notify_all();
      FChanged.wait(lock, [this, rows] { return FWritten >= rows || FGone || FStopped; });
    }
    // Lets the whole image through without waiting.
    void AllowAll() {
      std::lock_guard<std::mutex> lock(FMutex);
      FHeaderAllowed = true;
      FRowsAllowed = 1 << 30;
      FChanged.notify_all();
    }
    // The next rows step ends the load with message instead of writing.
    void FailWith(const std::string& message) {
      std::lock_guard<std::mutex> lock(FMutex);
      FFailure = message;
      FHeaderAllowed = true;
      FRowsAllowed = 1 << 30;
      FChanged.notify_all();
    }
    // Waits until the loader has dropped the source. It does not pump
    // events: an outcome posted meanwhile stays queued, so a test can still
    // cancel a load whose last row is written before the outcome is seen.
    void WaitUntilGone() {
      std::unique_lock<std::mutex> lock(FMutex);
      FChanged.wait(lock, [this] { return FGone; });
    }
    // The loader has dropped the source (after its load ended or was cancelled).
    bool Gone() {
      std::lock_guard<std::mutex> lock(FMutex);
      return FGone;
    }
    // The source saw the cancellation and returned.
    bool Stopped() {
      std::lock_guard<std::mutex> lock(FMutex);
      return FStopped;
    }
    int Written() {
      std::lock_guard<std::mutex> lock(FMutex);
      return FWritten;
    }

   private:
    friend class THandRowSource;
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FHeaderAllowed = false;  // the test let the header be read
    bool FHeaderRead = false;
    int FRowsAllowed = 0;         // level-0 rows the test lets be written
    int FWritten = 0;             // level-0 rows written and reported
    std::string FFailure;         // thrown at the next rows step when not empty
    bool FStopped = false;        // returned early on a cancellation
    bool FGone = false;           // destroyed
  };

  THandRowSource(std::shared_ptr<TControl> control, int width, int height, TPixel pixel)
      : FControl(std::move(control)), FWidth(width), FHeight(height), FPixel(std::move(pixel)) {}
  ~THandRowSource() override {
    std::lock_guard<std::mutex> lock(FControl->FMutex);
    FControl->FGone = true;
    FControl->FChanged.notify_all();
  }

  TImageHeader ReadHeader() override {
    std::unique_lock<std::mutex> lock(FControl->FMutex);
    FControl->FChanged.wait(lock, [this] { return FControl->FHeaderAllowed; });
    FControl->FHeaderRead = true;
    FControl->FChanged.notify_all();
    return TImageHeader{FWidth, FHeight, 0};
  }

  void ReadRows(platform::TBitmap& level0, uint64_t, IRowSink& sink) override {
    for (int y = 0; y < FHeight; ++y) {
      {
        std::unique_lock<std::mutex> lock(FControl->FMutex);
        // The cancel flag is the loader's, not the control's: look at it
        // often while waiting for the test.
        while (FControl->FRowsAllowed <= y && FControl->FFailure.empty()) {
          if (sink.Cancelled()) return Stop(lock);
          FControl->FChanged.wait_for(lock, std::chrono::milliseconds(1));
        }
        if (sink.Cancelled()) return Stop(lock);
        if (!FControl->FFailure.empty()) throw platform::EGliskoError(FControl->FFailure);
      }
      uint8_t* row = level0.ScanLine(y);
      for (int x = 0; x < FWidth; ++x) FPixel(x, y, row + 3 * x);
      sink.RowsWritten(y + 1);
      std::lock_guard<std::mutex> lock(FControl->FMutex);
      FControl->FWritten = y + 1;
      FControl->FChanged.notify_all();
    }
  }

 private:
  void Stop(std::unique_lock<std::mutex>&) {
    FControl->FStopped = true;
    FControl->FChanged.notify_all();
  }

  std::shared_ptr<TControl> FControl;
  int FWidth;
  int FHeight;
  TPixel FPixel;
};
