#pragma once
// What the benchmarks share: making their large JPEG once (kept in /tmp
// between runs) and decoding it with libjpeg alone, the yardstick of opening.
#include <jpeglib.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace benchjpeg {

// restartRows: a restart marker every that many MCU rows (0: none).
inline std::string JpegPath(int width, int height, int restartRows = 0, bool progressive = false) {
  return "/tmp/glisko_bench_" + std::to_string(width) + "x" + std::to_string(height) +
         (restartRows ? "_rst" + std::to_string(restartRows) : "") + (progressive ? "_progressive" : "") + ".jpg";
}

// Smooth colour fields with a little noise: compresses like a scanned map,
// not like a flat colour or white noise. Written once; later runs reuse it.
inline std::string MakeJpegOnce(int width, int height, int restartRows = 0, bool progressive = false) {
  const std::string path = JpegPath(width, height, restartRows, progressive);
  struct stat st{};
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  const std::string tmp = path + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) std::abort();
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  info.restart_in_rows = restartRows;
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  uint32_t state = 12345;
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 28);
      row[3 * x] = static_cast<uint8_t>(((x >> 4) + (y >> 5) + noise) & 0xFF);
      row[3 * x + 1] = static_cast<uint8_t>((((x + y) >> 6) * 3 + noise) & 0xFF);
      row[3 * x + 2] = static_cast<uint8_t>(((x ^ y) >> 7) * 5 + noise);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(f);
  std::rename(tmp.c_str(), path.c_str());
  return path;
}

// libjpeg alone, with the program's settings (float DCT, block smoothing,
// blue, green, red), into buffer: height rows padded as a level's.
inline void DecodeAlone(const std::string& path, uint8_t* buffer, int width, int height) {
  const size_t stride = static_cast<size_t>(platform::TBitmap::StrideFor(width));
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) std::abort();
  jpeg_decompress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  info.dct_method = JDCT_FLOAT;
  info.do_block_smoothing = TRUE;
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[4];
    const int n = std::min<int>(info.rec_outbuf_height, 4);
    for (int i = 0; i < n; ++i) {
      rows[i] = buffer + std::min<size_t>(info.output_scanline + i, static_cast<size_t>(height) - 1) * stride;
    }
    jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(n));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(f);
}

// The yardstick as a process of its own does it: the decode into memory of
// its own, on huge pages as the pyramid's levels get them (the decode's best
// case).
inline void DecodeIntoFreshMemory(const std::string& path, int width, int height) {
  const size_t bytes = static_cast<size_t>(platform::TBitmap::StrideFor(width)) * static_cast<size_t>(height);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) std::abort();
  madvise(p, bytes, MADV_HUGEPAGE);
  DecodeAlone(path, static_cast<uint8_t*>(p), width, height);
  munmap(p, bytes);
}

}  // namespace benchjpeg
