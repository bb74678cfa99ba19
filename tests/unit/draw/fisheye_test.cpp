#include "calc/draw/fisheye.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "assets.h"
#include "calc/pyramid/mipmapmap.h"
#include "jpeg_fixture.h"
#include "testhelpers.h"
#include "platform/fpu.h"
#include "calc/decode/imagefile.h"
#include "platform/paintbox.h"
#include "platform/raster.h"

namespace {

using platform::TBitmap;
using platform::TPaintBox;
using platform::TPoint;
using platform::TRect;

// A JPEG whose neighbouring pixels differ in every channel, so that a lens
// pixel showing the wrong snapshot pixel is caught.
std::vector<uint8_t> PatternJpeg(int width, int height) {
  jpegfixture::TJpegSpec spec;
  spec.Width = width;
  spec.Height = height;
  spec.Quality = 98;
  spec.Sample = [](int x, int y, int ch) {
    switch (ch) {
      case 0: return static_cast<uint8_t>((x * 37 + y * 11) & 255);
      case 1: return static_cast<uint8_t>((x * 13 + y * 29) & 255);
      default: return static_cast<uint8_t>(((x ^ y) * 7) & 255);
    }
  };
  return jpegfixture::EncodeJpeg(spec);
}

struct TPixel {
  uint8_t B, G, R;
  friend bool operator==(const TPixel&, const TPixel&) = default;
};
std::ostream& operator<<(std::ostream& os, const TPixel& p) {
  return os << "(b " << int(p.B) << ", g " << int(p.G) << ", r " << int(p.R) << ")";
}
TPixel At(const TBitmap& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

// One map, loaded once: an 800 x 600 pattern, shown in a 640 x 480 box from
// level 0.
class FishEyeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Map = new TMipMapMap;
    const std::vector<uint8_t> jpeg = PatternJpeg(800, 600);
    Map->LoadFromJPEG(jpeg.data(), jpeg.size());
  }
  static void TearDownTestSuite() {
    delete Map;
    Map = nullptr;
  }

  static constexpr int W = 640;
  static constexpr int H = 480;
  static constexpr TViewPoint View{400, 300, 600};
  static TMipMapMap* Map;
};
TMipMapMap* FishEyeTest::Map = nullptr;

// Collects what a box reports as changed.
struct TChanges {
  explicit TChanges(TPaintBox& box) {
    box.OnChanged = [this](const TRect& r) { Rects.push_back(r); };
  }
  std::vector<TRect> Rects;
};

TEST_F(FishEyeTest, DisplacementTable) {
  const TFishEye lens(200, *Map, View, W, H, nullptr);
  struct TCase {
    int a, b;
    double dx, dy;
  };
  const TCase cases[] = {
      {100, 100, 0, 0},         // centre
      {150, 100, 25, 0},        // d = 50: d^2 / R = 25
      {100, 0, 0, -100},        // on the rim, above: itself
      {0, 100, -100, 0},        // on the rim, left
      {130, 140, 15, 20},       // (30, 40): d = 50, halfway out
      {115, 100, 2.25, 0},      // a fractional offset
      {199, 100, 98.01, 0},     // the last column
      {0, 0, -100, -100},       // a corner, outside the disc: itself
      {199, 199, 99, 99},       // the opposite corner
      {171, 171, 71, 71},       // just outside the disc (d = 100.4)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "a " << c.a << ", b " << c.b);
    EXPECT_DOUBLE_EQ(lens.Offset(c.a, c.b).dx, c.dx);
    EXPECT_DOUBLE_EQ(lens.Offset(c.a, c.b).dy, c.dy);
  }
  // A point on the rim off the axes: (60, 80) has d = 100 exactly and keeps its place.
  EXPECT_EQ(lens.Offset(160, 180).dx, 60.0);
  EXPECT_EQ(lens.Offset(160, 180).dy, 80.0);
  // (70, 70) lies inside (d = 98.99): pulled in, on the same ray.
  const double d = std::sqrt(9800.0);
  EXPECT_EQ(lens.Offset(170, 170).dx, 70 * d / 100);
  EXPECT_LT(lens.Offset(170, 170).dx, 70.0);
}

TEST_F(FishEyeTest, LensPixelsShowTheSnapshotAlongTheRay) {
  TFishEye lens(200, *Map, View, W, H, nullptr);
  TPaintBox box(W, H);
  const int xc = 320, yc = 240;
  lens.Draw(box, {xc, yc});
  const TBitmap& f = lens.Frame();
  const TBitmap& s = lens.Background();

  struct TCase {
    int dx, dy;    // frame pixel, from the centre
    int sdx, sdy;  // snapshot pixel it shows, from the centre
  };
  const TCase cases[] = {
      {0, 0, 0, 0},        // the centre, exactly
      {50, 0, 25, 0},      // 50 right shows 25 right
      {-50, 0, -25, 0},    // and to the left
      {0, 50, 0, 25},      // and below
      {0, -100, 0, -100},  // the rim above shows the pixel beneath
      {-100, 0, -100, 0},  // the rim to the left
      {30, 40, 15, 20},    // halfway out on a slanted ray
      {10, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixel (" << c.dx << ", " << c.dy << ") from the centre");
    // The pattern makes the pixel beneath differ from the one the lens shows.
    if (c.dx != c.sdx || c.dy != c.sdy) {
      ASSERT_NE(At(s, xc + c.dx, yc + c.dy), At(s, xc + c.sdx, yc + c.sdy));
    }
    EXPECT_EQ(At(f, xc + c.dx, yc + c.dy), At(s, xc + c.sdx, yc + c.sdy));
  }

  // 15 right of the centre shows the point 2.25 right: a blend of the pixels
  // 2 and 3 right with weights 3/4 and 1/4.
  const TPixel p2 = At(s, xc + 2, yc), p3 = At(s, xc + 3, yc);
  const TPixel blended{static_cast<uint8_t>(platform::Round(0.75 * p2.B + 0.25 * p3.B)),
                       static_cast<uint8_t>(platform::Round(0.75 * p2.G + 0.25 * p3.G)),
                       static_cast<uint8_t>(platform::Round(0.75 * p2.R + 0.25 * p3.R))};
  EXPECT_EQ(At(f, xc + 15, yc), blended);
}

TEST_F(FishEyeTest, OutsideTheDiscTheFrameIsTheSnapshot) {
  TFishEye lens(200, *Map, View, W, H, nullptr);
  TPaintBox box(W, H);
  lens.Draw(box, {300, 200});
  int changedInside = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int dx = x - 300, dy = y - 200;
      const bool inDisc = dx * dx + dy * dy <= 100 * 100;
      if (!inDisc) {
        ASSERT_EQ(At(lens.Frame(), x, y), At(lens.Background(), x, y)) << "x " << x << ", y " << y;
      } else if (At(lens.Frame(), x, y) != At(lens.Background(), x, y)) {
        ++changedInside;
      }
    }
  }
  // The disc itself is magnified: most of it differs from what lies beneath.
  EXPECT_GT(changedInside, 20000);
  // And the box shows the frame.
  for (int y = 0; y < H; y += 7)
    for (int x = 0; x < W; x += 5) ASSERT_EQ(At(box.Surface(), x, y), At(lens.Frame(), x, y));
}

TEST_F(FishEyeTest, CentreIsClampedSoTheSquareStopsAtTheEdges) {
  struct TCase {
    TPoint p;
    int left, top;  // expected square
  };
  const TCase cases[] = {
      {{320, 240}, 220, 140},   // follows the mouse
      {{100, 100}, 0, 0},       // flush with the corner
      {{540, 380}, 440, 280},   // flush with the other corner
      {{50, 300}, 0, 200},      // too near the left edge
      {{600, 30}, 440, 0},      // near the right and top edges
      {{-500, 1000}, 0, 280},   // outside the box
      {{5000, -7}, 440, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mouse at (" << c.p.X << ", " << c.p.Y << ")");
    TFishEye lens(200, *Map, View, W, H, nullptr);
    TPaintBox box(W, H);
    lens.Draw(box, c.p);
    EXPECT_EQ(lens.LastX(), c.left);
    EXPECT_EQ(lens.LastY(), c.top);
    // The centre of the square shows its own snapshot pixel.
    EXPECT_EQ(At(lens.Frame(), c.left + 100, c.top + 100), At(lens.Background(), c.left + 100, c.top + 100));
  }
}

TEST_F(FishEyeTest, PlainLensUpdatesOnlyWhatChanged) {
  TFishEye lens(200, *Map, View, W, H, nullptr);
  TPaintBox box(W, H);
  TChanges changes(box);

  lens.Draw(box, {300, 240});
  ASSERT_EQ(changes.Rects.size(), 1u);
  EXPECT_EQ(changes.Rects[0], (TRect{0, 0, W, H}));

  // Two moves 10 pixels apart to the right: the old and the new square.
  lens.Draw(box, {310, 240});
  ASSERT_EQ(changes.Rects.size(), 2u);
  EXPECT_EQ(changes.Rects[1], (TRect{200, 140, 410, 340}));
  EXPECT_EQ(changes.Rects[1].Width(), 210);
  EXPECT_EQ(changes.Rects[1].Height(), 200);

  // A jump: the rectangle covers both squares.
  lens.Draw(box, {150, 350});
  ASSERT_EQ(changes.Rects.size(), 3u);
  EXPECT_EQ(changes.Rects[2], (TRect{50, 140, 410, 450}));

  // The old square is restored: where the lens was and is no more, the frame
  // and the box show the snapshot again.
  for (int y = 140; y < 250; ++y) {
    for (int x = 260; x < 410; ++x) {
      ASSERT_EQ(At(lens.Frame(), x, y), At(lens.Background(), x, y)) << "x " << x << ", y " << y;
      ASSERT_EQ(At(box.Surface(), x, y), At(lens.Background(), x, y)) << "x " << x << ", y " << y;
    }
  }
  // And the frame holds exactly one lens: the same as a fresh lens drawn there.
  TFishEye fresh(200, *Map, View, W, H, nullptr);
  TPaintBox freshBox(W, H);
  fresh.Draw(freshBox, {150, 350});
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(At(lens.Frame(), x, y), At(fresh.Frame(), x, y)) << "x " << x << ", y " << y;
}

// A picture whose mask is white (transparent) but for a few black pixels, and
// whose image half paints exactly those pixels: markers whose place in the
// frame shows where the picture lies.
TBitmap MarkerPicture(const std::vector<TPoint>& marks) {
  TBitmap pic(1180, 440);
  platform::BitBlt(pic, 0, 0, 590, 440, nullptr, 0, 0, platform::TRasterOp::Blackness);
  for (const auto& m : marks) {
    uint8_t* image = pic.ScanLine(m.Y) + 3 * m.X;
    image[0] = 10;
    image[1] = 200;
    image[2] = 77;
    uint8_t* mask = pic.ScanLine(m.Y) + 3 * (590 + m.X);
    mask[0] = mask[1] = mask[2] = 0;
  }
  return pic;
}

TEST_F(FishEyeTest, OverlayLiesAroundTheLensAndEveryMoveCopiesTheWholeBox) {
  const std::vector<TPoint> marks{{0, 0}, {46, 66}, {300, 100}, {589, 439}};
  const TBitmap picture = MarkerPicture(marks);
  const TPixel marker{10, 200, 77};

  struct TCase {
    TPoint mouse;
    int left, top;  // where the picture's top-left corner lands
  };
  const TCase cases[] = {
      {{320, 240}, 320 - 146, 240 - 166},  // its right and bottom parts cut off
      {{100, 100}, -46, -66},              // its top-left part cut off
      {{540, 380}, 540 - 146, 380 - 166},  // more of them cut off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mouse at (" << c.mouse.X << ", " << c.mouse.Y << ")");
    TFishEye lens(200, *Map, View, W, H, &picture);
    TPaintBox box(W, H);
    TChanges changes(box);
    lens.Draw(box, c.mouse);
    lens.Draw(box, c.mouse);
    ASSERT_EQ(changes.Rects.size(), 2u);
    EXPECT_EQ(changes.Rects[0], (TRect{0, 0, W, H}));
    EXPECT_EQ(changes.Rects[1], (TRect{0, 0, W, H}));

    // Compare with a plain lens at the same place: only the markers differ.
    TFishEye plain(200, *Map, View, W, H, nullptr);
    TPaintBox plainBox(W, H);
    plain.Draw(plainBox, c.mouse);
    int markersSeen = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const TPoint inPicture{x - c.left, y - c.top};
        bool isMark = false;
        for (const auto& m : marks) isMark = isMark || m == inPicture;
        if (isMark) {
          ++markersSeen;
          ASSERT_EQ(At(lens.Frame(), x, y), marker) << "x " << x << ", y " << y;
        } else {
          ASSERT_EQ(At(lens.Frame(), x, y), At(plain.Frame(), x, y)) << "x " << x << ", y " << y;
        }
        ASSERT_EQ(At(box.Surface(), x, y), At(lens.Frame(), x, y));
      }
    }
    int inFrame = 0;
    for (const auto& m : marks) {
      const int x = c.left + m.X, y = c.top + m.Y;
      inFrame += x >= 0 && x < W && y >= 0 && y < H;
    }
    EXPECT_EQ(markersSeen, inFrame);
  }
  // The picture's point (46, 66) sits on the square's top-left corner.
  TFishEye lens(200, *Map, View, W, H, &picture);
  TPaintBox box(W, H);
  lens.Draw(box, {100, 100});
  EXPECT_EQ(At(lens.Frame(), 0, 0), marker);
}

TEST_F(FishEyeTest, OverlayWindowShowsTheLens) {
  // The built-in picture is transparent around the lens centre, so the centre
  // still shows the snapshot pixel beneath it, while the fish's body covers
  // the map elsewhere.
  const TBitmap picture = LoadOverlayPicture();
  TFishEye lens(200, *Map, View, W, H, &picture);
  TPaintBox box(W, H);
  lens.Draw(box, {320, 240});
  TFishEye plain(200, *Map, View, W, H, nullptr);
  TPaintBox plainBox(W, H);
  plain.Draw(plainBox, {320, 240});
  for (int dy = -80; dy <= 80; dy += 4) {
    for (int dx = -80; dx <= 80; dx += 4) {
      if (dx * dx + dy * dy <= 80 * 80) {
        ASSERT_EQ(At(lens.Frame(), 320 + dx, 240 + dy), At(plain.Frame(), 320 + dx, 240 + dy));
      }
    }
  }
  int covered = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) covered += At(lens.Frame(), x, y) != At(plain.Frame(), x, y);
  EXPECT_GT(covered, 50000);
}

TEST_F(FishEyeTest, BoxSmallerThanTheLensStaysInsideTheFrame) {
  // Run under the sanitizers, any read outside the snapshot or write outside
  // the frame aborts here.
  struct TCase {
    int w, h;
  };
  const TCase cases[] = {{150, 120}, {1, 1}, {199, 250}, {250, 199}, {200, 200}, {1, 300}, {90, 60}};
  const TPoint mice[] = {{0, 0}, {75, 60}, {-100, -100}, {1000, 1000}, {120, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "box " << c.w << " x " << c.h);
    TFishEye lens(200, *Map, View, c.w, c.h, nullptr);
    TPaintBox box(c.w, c.h);
    TChanges changes(box);
    for (const auto& m : mice) lens.Draw(box, m);
    for (const auto& r : changes.Rects) {
      EXPECT_GE(r.Left, 0);
      EXPECT_GE(r.Top, 0);
      EXPECT_LE(r.Right, c.w);
      EXPECT_LE(r.Bottom, c.h);
    }
    // The square starts at the frame's corner where the frame is too small
    // for it, and its centre, where the frame has it, shows its own pixel.
    if (c.w < 200) {
      EXPECT_EQ(lens.LastX(), 0);
    }
    if (c.h < 200) {
      EXPECT_EQ(lens.LastY(), 0);
    }
    const int cx = lens.LastX() + 100, cy = lens.LastY() + 100;
    if (cx < c.w && cy < c.h) {
      EXPECT_EQ(At(lens.Frame(), cx, cy), At(lens.Background(), cx, cy));
    }
    // The corner pixel of the square lies outside the disc: itself.
    EXPECT_EQ(At(lens.Frame(), lens.LastX(), lens.LastY()), At(lens.Background(), lens.LastX(), lens.LastY()));
  }
  // With the overlay as well.
  const TBitmap picture = MarkerPicture({{46, 66}});
  TFishEye lens(200, *Map, View, 30, 20, &picture);
  TPaintBox box(30, 20);
  lens.Draw(box, {500, 500});
  EXPECT_EQ(At(lens.Frame(), 0, 0), (TPixel{10, 200, 77}));
}

TEST(FishEyeNoMap, SnapshotStaysWhite) {
  const TMipMapMap empty;
  TFishEye lens(200, empty, TViewPoint{0, 0, 300}, 320, 240, nullptr);
  TPaintBox box(320, 240);
  box.BitBlt(0, 0, 320, 240, nullptr, 0, 0, platform::TRasterOp::Blackness);
  lens.Draw(box, {160, 120});
  const TPixel white{255, 255, 255};
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(At(lens.Background(), x, y), white);
      ASSERT_EQ(At(box.Surface(), x, y), white) << "x " << x << ", y " << y;
    }
  }
}

// glisko-render lens draws the same frame as the lens in the window.
class FishEyeRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::create_directories(Dir());
    const std::vector<uint8_t> jpeg = PatternJpeg(500, 400);
    std::ofstream(JpegPath(), std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                      static_cast<std::streamsize>(jpeg.size()));
  }
  static std::string Dir() { return testhelpers::ScratchDir("fisheye"); }
  static std::string JpegPath() { return Dir() + "/pattern.jpg"; }

  // The exit code of glisko-render lens with these arguments.
  static int RunLens(const std::string& args) {
    const std::string command = std::string("'") + GLISKO_RENDER + "' lens " + args + " 2>/dev/null";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
};

TEST_F(FishEyeRenderTest, WritesTheFrameOfOneDraw) {
  TMipMapMap map;
  map.LoadFromJPEG(JpegPath());
  const TBitmap picture = LoadOverlayPicture();
  struct TCase {
    const char* options;
    bool overlay;
    TPoint at;
    const char* file;
  };
  const TCase cases[] = {
      {"--at 250,200", false, {250, 200}, "plain.bmp"},
      {"--at -40,900", false, {-40, 900}, "clamped.ppm"},
      {"--at 200,150 --overlay", true, {200, 150}, "overlay.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = Dir() + "/" + c.file;
    std::filesystem::remove(out);
    ASSERT_EQ(RunLens("'" + JpegPath() + "' --view 250,200,300 --size 420x330 " + c.options + " -o '" + out + "'"), 0);
    const TBitmap written = platform::ReadBitmapFile(out);

    TFishEye lens(200, map, TViewPoint{250, 200, 300}, 420, 330, c.overlay ? &picture : nullptr);
    TPaintBox box(420, 330);
    lens.Draw(box, c.at);
    ASSERT_EQ(written.Width(), 420);
    ASSERT_EQ(written.Height(), 330);
    for (int y = 0; y < 330; ++y)
      for (int x = 0; x < 420; ++x) ASSERT_EQ(At(written, x, y), At(lens.Frame(), x, y)) << "x " << x << ", y " << y;
  }
}

TEST_F(FishEyeRenderTest, RefusesBadArguments) {
  const std::string map = "'" + JpegPath() + "'";
  const std::string out = "'" + Dir() + "/bad.png'";
  const std::string cases[] = {
      map + " --view 250,200,300 --size 420x330 -o " + out,                     // no --at
      map + " --view 250,200,300 --size 420x330 --at 5 -o " + out,              // --at without Y
      map + " --view 250,200,300 --size 420x330 --at 5,x -o " + out,            // --at not a number
      map + " --view 250,200,300 --size 0x330 --at 5,5 -o " + out,              // empty box
      map + " --size 420x330 --at 5,5 -o " + out,                               // no view
      map + " --view 250,200,300 --size 420x330 --at 5,5",                      // no output
      "'" + Dir() + "/missing.jpg' --view 250,200,300 --size 420x330 --at 5,5 -o " + out,
      map + " --view 250,200,300 --size 420x330 --at 5,5 --zoom 2 -o " + out,   // unknown option
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(RunLens(args), 2);
  }
}

}  // namespace
