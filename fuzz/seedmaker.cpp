// Writes small valid inputs for the fuzz targets into
// DIR/seeds-jpeg_fuzz/, DIR/seeds-jpegsplit_fuzz/, DIR/seeds-mapfile_fuzz/ and
// DIR/seeds-vips_fuzz/ (the last made as the unit tests make their files).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "vips_fixture.h"

namespace {

// An existing file is replaced, and binary mode keeps line endings as given. A path that can't be
// opened ends the whole program with status 1, so callers check nothing; the directory must
// already exist.
void Write(const std::string& path, const std::vector<unsigned char>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// Encodes a computed pattern entirely in memory. The samples are handed over in the input colour
// space and converted by libjpeg to the stored one; restart counts MCU rows between restart
// markers, 0 meaning no markers.
std::vector<unsigned char> Jpeg(int width, int height, J_COLOR_SPACE input, J_COLOR_SPACE stored, bool progressive,
                                int restart) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  // Must come before jpeg_create_compress, which can already report errors. The standard handler
  // prints the message and exits the process, so no call below is checked.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  // Given a null buffer and zero size, jpeg_mem_dest allocates the memory itself and enlarges it
  // as needed; freeing it is left to the caller.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  const int channels = input == JCS_GRAYSCALE ? 1 : input == JCS_CMYK ? 4 : 3;
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = channels;
  info.in_color_space = input;
  // Reads in_color_space, so that is set first, and resets the other parameters, so every override
  // has to follow.
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, stored);
  jpeg_set_quality(&info, 75, TRUE);
  // libjpeg turns this into an interval in MCUs. With the default 16 x 16 MCUs of YCbCr, a width
  // of 40 takes 3 MCUs, so restart 1 puts a marker after every third.
  info.restart_in_rows = restart;
  // The scan script depends on the stored colour space and its components, hence after
  // jpeg_set_colorspace.
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * channels);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    // Bytes climb by 5 along a row and by 11 from row to row, wrapping at 256: in row 0, byte 51
    // is 255 and byte 52 is 260 & 0xFF = 4.
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>((i * 5 + y * 11) & 0xFF);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // Flushes the last data and brings buffer and size up to date; copying any earlier would miss
  // the end of the file.
  jpeg_finish_compress(&info);
  std::vector<unsigned char> data(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  // jpeg_destroy_compress doesn't release the memory destination's buffer.
  std::free(buffer);
  return data;
}

std::vector<unsigned char> Text(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

}  // namespace

// DIR itself must exist, since mkdir makes no parents. The mkdir results are ignored, so a second
// run simply reuses the directories; if one is missing after all, the first Write into it stops
// the program.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seedmaker DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string jpegs = dir + "/seeds-jpeg_fuzz";
  const std::string maps = dir + "/seeds-mapfile_fuzz";
  mkdir(jpegs.c_str(), 0755);
  mkdir(maps.c_str(), 0755);
  Write(jpegs + "/colour.jpg", Jpeg(24, 17, JCS_RGB, JCS_YCbCr, false, 0));
  Write(jpegs + "/progressive.jpg", Jpeg(19, 26, JCS_RGB, JCS_YCbCr, true, 0));
  Write(jpegs + "/gray.jpg", Jpeg(16, 9, JCS_GRAYSCALE, JCS_GRAYSCALE, false, 0));
  Write(jpegs + "/cmyk.jpg", Jpeg(9, 8, JCS_CMYK, JCS_CMYK, false, 0));
  Write(jpegs + "/ycck.jpg", Jpeg(8, 11, JCS_CMYK, JCS_YCCK, true, 0));
  Write(jpegs + "/restarts.jpg", Jpeg(40, 40, JCS_RGB, JCS_YCbCr, false, 1));
  // Losing the second half also loses the end-of-image marker. The same bytes serve both JPEG
  // targets.
  auto truncated = Jpeg(32, 32, JCS_RGB, JCS_YCbCr, false, 0);
  truncated.resize(truncated.size() / 2);
  Write(jpegs + "/truncated.jpg", truncated);
  const std::string split = dir + "/seeds-jpegsplit_fuzz";
  mkdir(split.c_str(), 0755);
  // Tall enough to leave several iMCU rows on both sides of the split: 72 rows make five of 16,
  // and the target sets SeamRow to 72 / 2 + 1 = 37.
  Write(split + "/colour.jpg", Jpeg(48, 72, JCS_RGB, JCS_YCbCr, false, 0));
  Write(split + "/gray.jpg", Jpeg(24, 70, JCS_GRAYSCALE, JCS_GRAYSCALE, false, 0));
  Write(split + "/restarts.jpg", Jpeg(40, 64, JCS_RGB, JCS_YCbCr, false, 1));
  Write(split + "/truncated.jpg", truncated);
  // The first line has no semicolon and is rejected as a city; Hamlet passes because Scan stops
  // caring after the fourth semicolon.
  Write(maps + "/cities.txt", Text("map.jpg\r\nTown; 100; 200; 300;\r\nHamlet;1;2;3; rest\r\n"));
  // Mixes LF, CR and an unterminated last line. The entry with an empty name passes, while
  // 99999999999 passes IsCityLine, which looks only at characters, and then makes ToInteger throw
  // for exceeding INT32_MAX.
  Write(maps + "/mixed.txt", Text("/maps/big.jpg\nnot a city\n; 1; 2; 3;\nCity; 99999999999; 1; 1;\rLast; 4; 5; 6;"));
  Write(maps + "/empty.txt", Text(""));
  const std::string vips = dir + "/seeds-vips_fuzz";
  mkdir(vips.c_str(), 0755);
  using vipsfixture::Pattern;
  using vipsfixture::Pattern16;
  // A failed save ends the run with status 1, leaving the files written so far in place.
  try {
    vipsfixture::Save(Pattern(37, 23, 3, VIPS_INTERPRETATION_sRGB), vips + "/rgb.png");
    vipsfixture::Save(Pattern(13, 9, 2, VIPS_INTERPRETATION_B_W), vips + "/greyalpha.png");
    // The bracketed suffix is libvips' syntax for save options and doesn't become part of the file
    // name.
    vipsfixture::Save(Pattern(13, 9, 3, VIPS_INTERPRETATION_sRGB), vips + "/palette.png[palette]");
    vipsfixture::Save(Pattern(11, 7, 4, VIPS_INTERPRETATION_sRGB), vips + "/interlaced.png[interlace]");
    vipsfixture::Save(Pattern16(9, 5, 3, VIPS_INTERPRETATION_RGB16), vips + "/rgb16.png");
    // 40 x 33 in tiles of 16 gives 3 x 3 tiles, the right and bottom ones only partly covered.
    // BigTIFF has its own signature, which IsFuzzedFormat lists separately.
    vipsfixture::Save(Pattern(40, 33, 3, VIPS_INTERPRETATION_sRGB), vips + "/tiled.tif[tile,bigtiff,tile-width=16,tile-height=16]");
    vipsfixture::Save(Pattern(21, 17, 4, VIPS_INTERPRETATION_CMYK), vips + "/cmyk.tif");
    vipsfixture::Save(Pattern16(9, 5, 1, VIPS_INTERPRETATION_GREY16), vips + "/grey16.tif[compression=deflate]");
    vipsfixture::Save(Pattern(37, 23, 3, VIPS_INTERPRETATION_sRGB), vips + "/rgb.webp[lossless]");
    vipsfixture::Save(Pattern(19, 11, 4, VIPS_INTERPRETATION_sRGB), vips + "/rgba.webp[Q=50]");
    vipsfixture::Save(Pattern(23, 17, 3, VIPS_INTERPRETATION_sRGB), vips + "/rgb.gif");
    vipsfixture::Save(Pattern(29, 19, 3, VIPS_INTERPRETATION_sRGB), vips + "/rgb.j2k");
    vipsfixture::Save(Pattern(33, 21, 3, VIPS_INTERPRETATION_sRGB), vips + "/tiled.jp2[tile-width=16,tile-height=16]");
    // Headers of about a hundred bytes that claim huge sizes, a size that
    // overflows libvips' own fields, or thousands of tiles.
    Write(vips + "/claims-huge.j2k", vipsfixture::J2kClaiming(30000, 30000, 30000, 30000));
    Write(vips + "/claims-widest.j2k", vipsfixture::J2kClaiming(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX));
    // One-pixel tiles on a 65535 x 1 image: 65535 tiles claimed by a single header.
    Write(vips + "/claims-tiles.j2k", vipsfixture::J2kClaiming(65535, 1, 1, 1));
    Write(vips + "/claims-small.j2k", vipsfixture::J2kClaiming(64, 48, 64, 48));
    Write(vips + "/claims-huge.gif", vipsfixture::GifClaiming(30000, 30000));
    Write(vips + "/claims-small.gif", vipsfixture::GifClaiming(40, 30));
    Write(vips + "/claims-huge.png", vipsfixture::PngClaiming(30000, 30000));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
