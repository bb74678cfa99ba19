// Loading on a worker thread: the outcome comes back through the owner's
// post, a cancelled load never reports, a second load ends the first, and the
// pyramid being built shows only the rows that are built.
#include "calc/pyramid/pyramidloader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "calc/decode/jpegrowsource.h"
#include "handrowsource.h"
#include "platform/paintbox.h"

namespace {

using platform::TBitmap;

// The owner's thread, played by the test: calls posted by the worker wait
// here until the test runs them.
class TPostQueue {
 public:
  TPyramidLoader::TPost Post() {
    return [this](std::function<void()> call) {
      std::lock_guard<std::mutex> lock(FMutex);
      FCalls.push_back(std::move(call));
      FArrived.notify_all();
    };
  }
  void WaitForCall() {
    std::unique_lock<std::mutex> lock(FMutex);
    FArrived.wait(lock, [this] { return !FCalls.empty(); });
  }
  // Runs every call posted so far, on this thread.
  void RunAll() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      calls.swap(FCalls);
    }
    for (auto& call : calls) call();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FArrived;
  std::vector<std::function<void()>> FCalls;
};

// Never black, and different in every pixel of the small images here.
void Pixel(int x, int y, uint8_t* bgr) {
  bgr[0] = static_cast<uint8_t>(40 + (x * 7) % 200);
  bgr[1] = static_cast<uint8_t>(40 + (y * 5) % 200);
  bgr[2] = static_cast<uint8_t>(40 + ((x + y) * 3) % 200);
}

TBitmap Image(int width, int height) {
  TBitmap image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) Pixel(x, y, image.ScanLine(y) + 3 * x);
  return image;
}

bool SameLevels(const TMipMapMap& a, const TMipMapMap& b) {
  for (int k = 0; k < TMipMapMap::LevelCount; ++k) {
    const TBitmap& x = a.Level(k);
    const TBitmap& y = b.Level(k);
    if (x.Width() != y.Width() || x.Height() != y.Height()) return false;
    for (int r = 0; r < x.Height(); ++r)
      if (std::memcmp(x.ScanLine(r), y.ScanLine(r), static_cast<size_t>(x.Width()) * 3) != 0) return false;
  }
  return true;
}

bool RowIsBlack(const TBitmap& b, int y) {
  const uint8_t* row = b.ScanLine(y);
  for (int i = 0; i < 3 * b.Width(); ++i)
    if (row[i] != 0) return false;
  return true;
}

constexpr int W = 90;  // level-0 pixels of the test image
constexpr int H = 70;

class PyramidLoaderTest : public ::testing::Test {
 protected:
  std::shared_ptr<THandRowSource::TControl> StartHand(TPyramidLoader& loader) {
    auto control = std::make_shared<THandRowSource::TControl>();
    Controls.push_back(control);
    loader.Start(std::make_unique<THandRowSource>(control, W, H, Pixel), [this](TPyramidLoader::TOutcome o) {
      Outcomes.push_back(std::move(o));
    });
    return control;
  }
  // Lets every source go, so no worker waits for the test when it ends.
  void TearDown() override {
    for (auto& control : Controls) control->AllowAll();
  }

  TPostQueue Queue;
  std::vector<std::shared_ptr<THandRowSource::TControl>> Controls;
  std::vector<TPyramidLoader::TOutcome> Outcomes;
};

TEST_F(PyramidLoaderTest, CompletePyramidArrivesThroughThePost) {
  TPyramidLoader loader(Queue.Post());
  auto control = StartHand(loader);
  EXPECT_TRUE(loader.Loading());
  control->AllowRows(H);
  Queue.WaitForCall();
  // Until the owner runs the posted call, the load is still its own.
  EXPECT_TRUE(loader.Loading());
  EXPECT_TRUE(Outcomes.empty());
  Queue.RunAll();
  ASSERT_EQ(Outcomes.size(), 1u);
  EXPECT_FALSE(loader.Loading());
  EXPECT_EQ(loader.Partial(), nullptr);
  ASSERT_NE(Outcomes[0].Map, nullptr);
  EXPECT_TRUE(Outcomes[0].Error.empty());
  TMipMapMap expected;
  expected.LoadFromBitmap(Image(W, H));
  EXPECT_TRUE(SameLevels(*Outcomes[0].Map, expected));
  for (int k = 0; k < TMipMapMap::LevelCount; ++k) EXPECT_EQ(Outcomes[0].Map->RowsReady(k), expected.Level(k).Height());
}

TEST_F(PyramidLoaderTest, ProgressAndThePartialPyramidFollowTheRows) {
  TPyramidLoader loader(Queue.Post());
  auto control = StartHand(loader);
  // Nothing to show before the header is read.
  EXPECT_EQ(loader.Partial(), nullptr);
  EXPECT_EQ(loader.Progress(), 0);
  control->AllowHeader();
  // The levels are allocated just after the header is read.
  while (!loader.Partial()) std::this_thread::yield();
  EXPECT_EQ(loader.Partial()->ImageWidth(), W);
  EXPECT_EQ(loader.Partial()->ImageHeight(), H);
  control->AllowRows(35);
  EXPECT_DOUBLE_EQ(loader.Progress(), 0.5);
  const TMipMapMap& partial = *loader.Partial();
  EXPECT_EQ(partial.RowsReady(0), 35);
  // Level 1 row r needs level-0 rows 2r and 2r + 1.
  EXPECT_EQ(partial.RowsReady(1), 17);

  // Drawn from the rows built: the top as the finished image draws it, the
  // rest black.
  TMipMapMap finished;
  finished.LoadFromBitmap(Image(W, H));
  platform::TPaintBox box(W, H), whole(W, H);
  partial.PaintOverview(box);
  finished.PaintOverview(whole);
  for (int y = 0; y < H; ++y) {
    SCOPED_TRACE(y);
    // Overview row y samples level-0 rows y and y + 1 here (box and image
    // the same size).
    if (y + 1 < 35) {
      EXPECT_EQ(std::memcmp(box.Surface().ScanLine(y), whole.Surface().ScanLine(y), 3 * W), 0);
    } else {
      EXPECT_TRUE(RowIsBlack(box.Surface(), y));
    }
  }
  platform::TPaintBox view(40, 40);
  partial.PaintView(view, TViewPoint{20, 20, 40});
  EXPECT_FALSE(RowIsBlack(view.Surface(), 0));
  // The view's rows map one to one onto level-0 rows 0 to 39.
  EXPECT_TRUE(RowIsBlack(view.Surface(), 39));
  EXPECT_FALSE(RowIsBlack(view.Surface(), 33));

  control->AllowRows(H);
  Queue.WaitForCall();
  Queue.RunAll();
  ASSERT_EQ(Outcomes.size(), 1u);
}

// At every stage a cancelled load ends: the source is dropped (and the
// pyramid with it, before the source), and no outcome is ever delivered.
TEST_F(PyramidLoaderTest, CancelAtEveryStageDeliversNothing) {
  enum TStage { BeforeHeader, AfterHeader, MidRows, OutcomePosted };
  for (TStage stage : {BeforeHeader, AfterHeader, MidRows, OutcomePosted}) {
    SCOPED_TRACE(stage);
    Outcomes.clear();
    TPyramidLoader loader(Queue.Post());
    auto control = StartHand(loader);
    if (stage == AfterHeader) control->AllowHeader();
    if (stage == MidRows) control->AllowRows(20);
    if (stage == OutcomePosted) {
      control->AllowRows(H);
      Queue.WaitForCall();
    }
    EXPECT_TRUE(loader.Cancel());
    EXPECT_FALSE(loader.Loading());
    EXPECT_EQ(loader.Partial(), nullptr);
    EXPECT_FALSE(loader.Cancel());
    // A source waiting for its header is let go by the test; one writing
    // rows sees the cancellation itself.
    if (stage == BeforeHeader) control->AllowHeader();
    control->WaitUntilGone();
    if (stage == MidRows) {
      EXPECT_TRUE(control->Stopped());
    }
    Queue.RunAll();
    EXPECT_TRUE(Outcomes.empty());
  }
}

TEST_F(PyramidLoaderTest, SecondLoadEndsTheFirst) {
  TPyramidLoader loader(Queue.Post());
  auto first = StartHand(loader);
  first->AllowRows(10);
  auto second = StartHand(loader);
  first->WaitUntilGone();
  EXPECT_TRUE(first->Stopped());
  EXPECT_EQ(first->Written(), 10);
  second->AllowRows(H);
  Queue.WaitForCall();
  Queue.RunAll();
  ASSERT_EQ(Outcomes.size(), 1u);
  ASSERT_NE(Outcomes[0].Map, nullptr);
  EXPECT_EQ(Outcomes[0].Map->ImageHeight(), H);
}

TEST_F(PyramidLoaderTest, ErrorsArriveAsTheirMessages) {
  TPyramidLoader loader(Queue.Post());
  auto control = StartHand(loader);
  control->AllowRows(5);
  control->FailWith("The scanner's file ends early");
  Queue.WaitForCall();
  Queue.RunAll();
  ASSERT_EQ(Outcomes.size(), 1u);
  EXPECT_EQ(Outcomes[0].Map, nullptr);
  EXPECT_EQ(Outcomes[0].Error, "The scanner's file ends early");
  EXPECT_FALSE(loader.Loading());

  // The JPEG decoder's own errors, through the same way.
  const uint8_t garbage[] = "not a JPEG at all";
  loader.Start(std::make_unique<TJpegRowSource>(garbage, sizeof garbage),
               [this](TPyramidLoader::TOutcome o) { Outcomes.push_back(std::move(o)); });
  Queue.WaitForCall();
  Queue.RunAll();
  ASSERT_EQ(Outcomes.size(), 2u);
  EXPECT_EQ(Outcomes[1].Error.rfind("JPEG error #", 0), 0u) << Outcomes[1].Error;
}

// The window goes while a load runs: the loader ends it and returns.
TEST_F(PyramidLoaderTest, DestroyedDuringALoadStopsIt) {
  std::shared_ptr<THandRowSource::TControl> control;
  {
    TPyramidLoader loader(Queue.Post());
    control = StartHand(loader);
    control->AllowRows(30);
  }
  EXPECT_TRUE(control->Gone());
  EXPECT_TRUE(control->Stopped());
  Queue.RunAll();
  EXPECT_TRUE(Outcomes.empty());
}

}  // namespace
