// What an image file's own header claims, read before libvips is given the
// file: crafted headers of a few hundred bytes that claim what no decoder
// should try are refused, sound files pass with their size.
#include "calc/decode/imageclaim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vips_fixture.h"

namespace {

using platform::ReadImageClaim;
using platform::TImageClaim;

// Serves the header reader from a byte vector as a file would: a read that runs over the end
// returns fewer bytes than asked, and the vector's size is passed as the file size.
TImageClaim ClaimOf(const std::vector<uint8_t>& bytes) {
  return ReadImageClaim(
      [&bytes](uint64_t offset, uint8_t* out, size_t n) {
        // Reads at or past the end give 0. Without this the unsigned subtraction below would wrap
        // to a huge count and the copy would run out of the vector.
        if (offset >= bytes.size()) return size_t{0};
        const size_t got = std::min<size_t>(n, bytes.size() - offset);
        std::memcpy(out, bytes.data() + offset, got);
        return got;
      },
      bytes.size());
}

// The codestream in a JP2 file's boxes: signature, file type, codestream.
std::vector<uint8_t> InJp2Boxes(const std::vector<uint8_t>& codestream) {
  // Each box starts with its length as four bytes, high byte first, counting the length and the
  // type too: 12 for the signature box, 20 for the file type box.
  std::vector<uint8_t> jp2 = {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n',
                              0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
  // The 8 added bytes are the box's own length and type, so a codestream of 102 bytes is stored
  // with length 110, pushed as 0, 0, 0, 110.
  const uint32_t length = static_cast<uint32_t>(codestream.size() + 8);
  for (int shift = 24; shift >= 0; shift -= 8) jp2.push_back(static_cast<uint8_t>(length >> shift));
  jp2.insert(jp2.end(), {'j', 'p', '2', 'c'});
  jp2.insert(jp2.end(), codestream.begin(), codestream.end());
  return jp2;
}

TEST(ImageClaim, CraftedHeadersAreRefusedAndSoundOnesPass) {
  using vipsfixture::J2kClaiming;
  using vipsfixture::PngClaiming;
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    uint64_t Width, Height;
    std::string Refusal;       // its start; "" for none
    uint64_t DecoderBytes;
  } cases[] = {
      // libvips reads this size as 1 x 1 (its size property overflows).
      {"JPEG 2000 of 2^31 - 1 pixels a side", J2kClaiming(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX), INT32_MAX,
       INT32_MAX, "", uint64_t{INT32_MAX} * INT32_MAX * 4 + (12 << 10)},
      {"JPEG 2000 of 2^32 - 1 pixels a side", J2kClaiming(UINT32_MAX, UINT32_MAX, 1024, 1024), UINT32_MAX,
       UINT32_MAX, "its JPEG 2000 header claims 4294967295 x 4294967295 pixels in an impossible layout", 0},
      {"JPEG 2000 of 65535 tiles of one pixel", J2kClaiming(65535, 1, 1, 1), 65535, 1,
       "it claims 65535 tiles but holds only 102 bytes", 0},
      {"JPEG 2000 of 30000 x 30000 pixels in one tile", J2kClaiming(30000, 30000, 30000, 30000), 30000, 30000, "",
       uint64_t{30000} * 30000 * 4 + (12 << 10)},
      {"the same in JP2 boxes", InJp2Boxes(J2kClaiming(30000, 30000, 30000, 30000)), 30000, 30000, "",
       uint64_t{30000} * 30000 * 4 + (12 << 10)},
      {"JPEG 2000 with a tile grid that misses the image", J2kClaiming(64, 64, 0, 64), 64, 64,
       "its JPEG 2000 header claims 64 x 64 pixels in an impossible layout", 0},
      {"small JPEG 2000", J2kClaiming(64, 48, 64, 48), 64, 48, "", 64 * 48 * 4 + (12 << 10)},
      {"PNG of 30000 x 30000 pixels with one row of data", PngClaiming(30000, 30000), 30000, 30000,
       "it claims 30000 x 30000 pixels but holds only", 0},
      {"PNG of no pixels", PngClaiming(0, 10), 0, 10, "it claims 0 x 10 pixels, which no decoder reads", 0},
      {"small PNG", PngClaiming(40, 30), 40, 30, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TImageClaim claim = ClaimOf(c.Bytes);
    EXPECT_TRUE(claim.Known);
    EXPECT_EQ(claim.Width, c.Width);
    EXPECT_EQ(claim.Height, c.Height);
    // Compares just the start of the message, cut to the expected length. An empty expectation
    // matches any message here, which is why the next check compares emptiness as well.
    EXPECT_EQ(claim.Refusal.substr(0, c.Refusal.size()), c.Refusal);
    EXPECT_EQ(claim.Refusal.empty(), c.Refusal.empty()) << claim.Refusal;
    // The decoder's memory is checked for accepted files alone. For the 64 x 48 JPEG 2000 it is 64
    // * 48 * 4 + 12288 = 24576 bytes; for the small PNG it is 0.
    if (c.Refusal.empty()) {
      EXPECT_EQ(claim.DecoderBytes, c.DecoderBytes);
    }
  }
  // Formats the reader does not know, and files too short to say, pass to
  // libvips' own checks.
  for (const auto& other : {vipsfixture::GifClaiming(100, 100), std::vector<uint8_t>{0x89, 'P', 'N', 'G'},
                            std::vector<uint8_t>{}}) {
    // Four bytes of a PNG signature and an empty file count as unknown rather than refused, so
    // Known must be false and the message empty.
    const TImageClaim claim = ClaimOf(other);
    EXPECT_FALSE(claim.Known);
    EXPECT_EQ(claim.Refusal, "");
  }
}

TEST(ImageClaim, AnySizeBeyondWhatTheBytesCanHoldIsImplausible) {
  using platform::ImplausibleSize;
  using platform::MaxPixelsPerByte;
  // The division rounds down, so one byte is added to have enough for a million pixels.
  EXPECT_EQ(ImplausibleSize(1000, 1000, 1000000 / MaxPixelsPerByte + 1), "");
  EXPECT_EQ(ImplausibleSize(30000, 30000, 165),
            "it claims 30000 x 30000 pixels but holds only 165 bytes, too few for them: the file is cut short or damaged");
  // The product of the sides just fits in 64 bits, and the byte count is halved so that
  // multiplying it by MaxPixelsPerByte fits too. It then covers about half the pixels, and the
  // size must still be refused.
  EXPECT_NE(ImplausibleSize(UINT32_MAX, UINT32_MAX, UINT64_MAX / MaxPixelsPerByte / 2), "");
}

}  // namespace
