#include "platform/pixelrow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(PixelRowTest, PlainPutsRedGreenBlueIntoAnOpaqueWord) {
  const uint8_t bgr[] = {0x10, 0x20, 0x30, 0xFF, 0x00, 0x80};
  uint32_t xrgb[2] = {0, 0};
  platform::BgrToXrgbPlain(bgr, xrgb, 2);
  EXPECT_EQ(xrgb[0], 0xFF302010u);
  EXPECT_EQ(xrgb[1], 0xFF8000FFu);
}

// Every length around the vector step and every start within it, with
// guard words after the row that must stay untouched.
TEST(PixelRowTest, VectorCodeEqualsThePlainLoop) {
  std::vector<uint8_t> bgr(3 * 80 + 16);
  for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 37 + 11);
  for (int start = 0; start < 4; ++start) {
    for (int count = 0; count <= 41; ++count) {
      SCOPED_TRACE(::testing::Message() << "start " << start << ", count " << count);
      std::vector<uint32_t> fast(count + 4, 0x12345678u), plain(count + 4, 0x12345678u);
      // The row ends exactly at the end of its buffer, so reading past it
      // shows under the sanitizers.
      const std::vector<uint8_t> row(bgr.begin() + 3 * start, bgr.begin() + 3 * (start + count));
      platform::BgrToXrgb(row.data(), fast.data(), count);
      platform::BgrToXrgbPlain(row.data(), plain.data(), count);
      EXPECT_EQ(fast, plain);
    }
  }
}

}  // namespace
