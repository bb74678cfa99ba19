#include "calc/decode/imageclaim.h"

#include <algorithm>
#include <array>
#include <vector>

namespace platform {

namespace {

uint64_t BigEndian(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// a * b, or the most a uint64_t holds when the product does not fit.
uint64_t Times(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return product > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(product);
}

uint64_t Plus(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string Pixels(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// The most one byte of zlib data can inflate to: a run of 258 bytes costs
// at least two bits, so 1032 bytes a byte, and a little for the stream's
// framing.
constexpr uint64_t MaxInflation = 1032;

TImageClaim PngClaim(const uint8_t* head, size_t got, uint64_t fileBytes) {
  TImageClaim claim;
  // Signature, then IHDR: length, type, width, height, depth, colour type.
  if (got < 8 + 8 + 13) return claim;
  const uint8_t* ihdr = head + 16;
  claim.Known = true;
  claim.Width = BigEndian(ihdr, 4);
  claim.Height = BigEndian(ihdr + 4, 4);
  const uint64_t depth = ihdr[8];
  const int colour = ihdr[9];
  const uint64_t samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  // Every row is a filter byte and its samples, all inflated from the data.
  const uint64_t rowBytes = 1 + (claim.Width * samples * std::max<uint64_t>(depth, 1) + 7) / 8;
  if (claim.Width == 0 || claim.Height == 0 || claim.Width > INT32_MAX || claim.Height > INT32_MAX) {
    claim.Refusal = "it claims " + Pixels(claim.Width, claim.Height) + ", which no decoder reads";
  } else if (Times(rowBytes, claim.Height) / MaxInflation > fileBytes) {
    claim.Refusal = "it claims " + Pixels(claim.Width, claim.Height) + " but holds only " + std::to_string(fileBytes) +
                    " bytes, too few for them: the file is cut short or damaged";
  }
  return claim;
}

// The SIZ segment of a JPEG 2000 codestream at offset: the image and tile
// grid, and the components.
TImageClaim CodestreamClaim(const TReadAt& read, uint64_t offset, uint64_t fileBytes) {
  TImageClaim claim;
  std::array<uint8_t, 4 + 38> siz{};
  if (read(offset, siz.data(), siz.size()) != siz.size() || BigEndian(siz.data(), 4) != 0xFF4FFF51) return claim;
  const uint8_t* s = siz.data() + 4;
  const uint64_t xsiz = BigEndian(s + 4, 4), ysiz = BigEndian(s + 8, 4);
  const uint64_t xo = BigEndian(s + 12, 4), yo = BigEndian(s + 16, 4);
  const uint64_t xt = BigEndian(s + 20, 4), yt = BigEndian(s + 24, 4);
  const uint64_t xto = BigEndian(s + 28, 4), yto = BigEndian(s + 32, 4);
  const uint64_t components = BigEndian(s + 36, 2);
  claim.Known = true;
  claim.Width = xsiz > xo ? xsiz - xo : 0;
  claim.Height = ysiz > yo ? ysiz - yo : 0;
  if (claim.Width == 0 || claim.Height == 0 || claim.Width > INT32_MAX || claim.Height > INT32_MAX || xt == 0 ||
      yt == 0 || xto > xo || yto > yo || xto + xt <= xo || yto + yt <= yo || components == 0 || components > 16384) {
    claim.Refusal = "its JPEG 2000 header claims " + Pixels(claim.Width, claim.Height) + " in an impossible layout";
    return claim;
  }
  const uint64_t tiles = ((xsiz - xto + xt - 1) / xt) * ((ysiz - yto + yt - 1) / yt);
  // Every tile takes at least a start-of-tile and a start-of-data marker.
  constexpr uint64_t TileBytes = 12 + 2;
  if (tiles > 65535 || tiles * TileBytes > fileBytes) {
    claim.Refusal = "it claims " + std::to_string(tiles) + " tiles but holds only " + std::to_string(fileBytes) +
                    " bytes, too few for them: the file is cut short or damaged";
    return claim;
  }
  // The decoder keeps a tile whole, four bytes a sample, and some
  // bookkeeping for every tile and component (about 12 KiB each, measured).
  const uint64_t tileWidth = std::min(xt, claim.Width), tileHeight = std::min(yt, claim.Height);
  claim.DecoderBytes = Plus(Times(Times(tileWidth, tileHeight), components * 4), tiles * components * (uint64_t{12} << 10));
  return claim;
}

// A JP2 file: boxes, one of which ('jp2c') holds the codestream.
TImageClaim Jp2Claim(const TReadAt& read, uint64_t fileBytes) {
  uint64_t at = 0;
  for (int boxes = 0; boxes < 64 && at + 8 <= fileBytes; ++boxes) {
    std::array<uint8_t, 16> box{};
    const size_t got = read(at, box.data(), box.size());
    if (got < 8) break;
    uint64_t length = BigEndian(box.data(), 4);
    uint64_t header = 8;
    if (length == 1) {
      if (got < 16) break;
      length = BigEndian(box.data() + 8, 8);
      header = 16;
    } else if (length == 0) {
      length = fileBytes - at;
    }
    if (BigEndian(box.data() + 4, 4) == 0x6A703263) return CodestreamClaim(read, at + header, fileBytes);  // 'jp2c'
    if (length < header || length > fileBytes - at) break;
    at += length;
  }
  return {};
}

}  // namespace

TImageClaim ReadImageClaim(const TReadAt& read, uint64_t fileBytes) {
  std::array<uint8_t, 64> head{};
  const size_t got = read(0, head.data(), head.size());
  static constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr uint8_t Jp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'};
  if (got >= 8 && std::equal(PngSignature, PngSignature + 8, head.data())) return PngClaim(head.data(), got, fileBytes);
  if (got >= 12 && std::equal(Jp2Signature, Jp2Signature + 12, head.data())) return Jp2Claim(read, fileBytes);
  if (got >= 4 && BigEndian(head.data(), 4) == 0xFF4FFF51) return CodestreamClaim(read, 0, fileBytes);
  return {};
}

std::string ImplausibleSize(uint64_t width, uint64_t height, uint64_t fileBytes) {
  if (Times(width, height) <= Times(fileBytes, MaxPixelsPerByte)) return {};
  return "it claims " + Pixels(width, height) + " but holds only " + std::to_string(fileBytes) +
         " bytes, too few for them: the file is cut short or damaged";
}

}  // namespace platform
