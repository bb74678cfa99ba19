/*
 * Checks that a tile decodes only at the size its caller names, and that wrong or incomplete data
 * ends in an EGliskoError.
 */
#include "calc/tiles/tiledecoder.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/jpeg_fixture.h"
#include "platform/errors.h"

namespace {

TEST(TileDecoder, RefusesATileOfAnotherSizeOrCutShort) {
  jpegfixture::TJpegSpec spec;
  spec.Height = 8;
  const std::vector<uint8_t> jpeg = jpegfixture::EncodeJpeg(spec);
  EXPECT_EQ(DecodeTile(jpeg.data(), jpeg.size(), 16, 8).Width(), 16);
  struct TCase {
    const char* Name;
    size_t Size;
    int Width, Height;
    const char* Says;
  };
  // All cases pass the same 16 x 8 JPEG, changing only the size claimed or the bytes given. The
  // empty text matches any message, so there only the exception type counts.
  const TCase cases[] = {
      {"another size", jpeg.size(), 16, 16, "16 x 8 pixels where 16 x 16"},
      {"cut short", jpeg.size() - 10, 16, 8, "truncated"},
      {"not an image", 2, 16, 8, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      DecodeTile(jpeg.data(), c.Size, c.Width, c.Height);
      ADD_FAILURE() << "decoded";
    } catch (const platform::EGliskoError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
