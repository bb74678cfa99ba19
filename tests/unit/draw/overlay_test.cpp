#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>

#include "assets.h"
#include "platform/bitmap.h"

namespace {

using platform::TBitmap;

constexpr int Half = 590;

const uint8_t* ImagePixel(const TBitmap& b, int x, int y) { return b.ScanLine(y) + 3 * x; }
const uint8_t* MaskPixel(const TBitmap& b, int x, int y) { return b.ScanLine(y) + 3 * (Half + x); }
bool IsBlack(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }
bool IsWhite(const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

TEST(OverlayPicture, IsA256ColourPictureOfTwoHalves) {
  const TBitmap pic = LoadOverlayPicture();
  EXPECT_EQ(pic.Width(), 1180);
  EXPECT_EQ(pic.Height(), 440);
  std::set<uint32_t> colours;
  for (int y = 0; y < pic.Height(); ++y) {
    for (int x = 0; x < pic.Width(); ++x) {
      const uint8_t* p = pic.ScanLine(y) + 3 * x;
      colours.insert(static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
    }
  }
  EXPECT_LE(colours.size(), 256u);
}

class OverlayPictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Picture = new TBitmap(LoadOverlayPicture()); }
  static void TearDownTestSuite() {
    delete Picture;
    Picture = nullptr;
  }
  static TBitmap* Picture;
};
TBitmap* OverlayPictureTest::Picture = nullptr;

TEST_F(OverlayPictureTest, EyeIsAClearWindowForTheLens) {
  const TBitmap& pic = *Picture;
  ASSERT_EQ(pic.Width(), 2 * Half);
  // Within 90 pixels of the eye's centre and of the lens centre (146, 166):
  // transparent, so the lens shows through unchanged.
  const double centres[][2] = {{150, 170}, {146, 166}};
  for (const auto& c : centres) {
    for (int y = 0; y < pic.Height(); ++y) {
      for (int x = 0; x < Half; ++x) {
        if (std::hypot(x - c[0], y - c[1]) > 90) continue;
        ASSERT_TRUE(IsWhite(MaskPixel(pic, x, y))) << "x " << x << ", y " << y;
        ASSERT_TRUE(IsBlack(ImagePixel(pic, x, y))) << "x " << x << ", y " << y;
      }
    }
  }
  // A rim around the window covers the lens's edge all the way round.
  for (int k = 0; k < 360; ++k) {
    const double a = k * 3.14159265358979 / 180;
    for (const double r : {100.0, 110.0}) {
      const int x = static_cast<int>(std::lround(150 + r * std::cos(a)));
      const int y = static_cast<int>(std::lround(170 + r * std::sin(a)));
      ASSERT_TRUE(IsBlack(MaskPixel(pic, x, y))) << "angle " << k << ", radius " << r;
      ASSERT_FALSE(IsBlack(ImagePixel(pic, x, y))) << "angle " << k << ", radius " << r;
    }
  }
}

TEST_F(OverlayPictureTest, MaskAndImageAgree) {
  const TBitmap& pic = *Picture;
  int opaque = 0, transparent = 0, edge = 0;
  for (int y = 0; y < pic.Height(); ++y) {
    for (int x = 0; x < Half; ++x) {
      const uint8_t* m = MaskPixel(pic, x, y);
      // The mask is grey: the three channels alike.
      ASSERT_TRUE(m[0] == m[1] && m[1] == m[2]) << "x " << x << ", y " << y;
      if (IsWhite(m)) {
        // ANDing white and XORing black leaves the picture beneath unchanged.
        ASSERT_TRUE(IsBlack(ImagePixel(pic, x, y))) << "x " << x << ", y " << y;
        ++transparent;
      } else if (IsBlack(m)) {
        ++opaque;
      } else {
        ++edge;
      }
    }
  }
  // A fish of a good size, with anti-aliased edges.
  EXPECT_GT(opaque, Half * 440 / 3);
  EXPECT_GT(transparent, Half * 440 / 4);
  EXPECT_GT(edge, 1000);
  // The body, behind the eye, is opaque and coloured.
  EXPECT_TRUE(IsBlack(MaskPixel(pic, 380, 220)));
  EXPECT_FALSE(IsBlack(ImagePixel(pic, 380, 220)));
  // The corners are transparent.
  EXPECT_TRUE(IsWhite(MaskPixel(pic, 0, 439)));
  EXPECT_TRUE(IsWhite(MaskPixel(pic, 589, 0)));
}

}  // namespace
