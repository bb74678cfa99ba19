#pragma once
// Small JPEGs made with libjpeg's own encoder, and an independent decode of
// them with libjpeg's floating-point decoder, for the pyramid's tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace jpegfixture {

struct TJpegSpec {
  int Width = 16;
  int Height = 16;
  J_COLOR_SPACE Input = JCS_RGB;  // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
  J_COLOR_SPACE Stored = JCS_UNKNOWN;  // colour space in the file; JCS_UNKNOWN: libjpeg's default
  bool Progressive = false;
  bool AdobeMarker = false;  // forced on or off for four-channel files
  int Quality = 90;
  bool OptimizeCoding = false;  // Huffman tables made for the image, lacking the codes it does not use
  // Sampling factors of the first component of a colour file (the chroma
  // components keep 1 x 1): 2 x 2 is 4:2:0, 2 x 1 4:2:2, 1 x 2 4:4:0, 1 x 1
  // 4:4:4; 0 keeps libjpeg's default.
  int LumaH = 0;
  int LumaV = 0;
  // Restart markers every RestartMcus MCUs, or every RestartRows MCU rows.
  unsigned RestartMcus = 0;
  int RestartRows = 0;
  // Sample ch of pixel (x, y) in the input colour space's channel order.
  std::function<uint8_t(int x, int y, int ch)> Sample = [](int x, int y, int ch) {
    return static_cast<uint8_t>((x * 7 + y * 13 + ch * 50 + ((x * y) % 11) * 9) & 0xFF);
  };
};

// A colour picture of that size whose luma has those sampling factors.
inline TJpegSpec Spec(int width, int height, int lumaH, int lumaV) {
  TJpegSpec spec;
  spec.Width = width;
  spec.Height = height;
  spec.LumaH = lumaH;
  spec.LumaV = lumaV;
  return spec;
}

inline TJpegSpec Grey(int width, int height) {
  TJpegSpec spec;
  spec.Width = width;
  spec.Height = height;
  spec.Input = JCS_GRAYSCALE;
  return spec;
}

// Where the baseline frame header (its 0xFF 0xC0) begins; 0 for none.
inline size_t FrameHeader(const std::vector<uint8_t>& data) {
  for (size_t i = 2; i + 9 < data.size(); ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xC0) return i;
  }
  return 0;
}

inline std::vector<uint8_t> EncodeJpeg(const TJpegSpec& spec) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  const int channels = spec.Input == JCS_GRAYSCALE ? 1 : spec.Input == JCS_CMYK ? 4 : 3;
  info.image_width = static_cast<JDIMENSION>(spec.Width);
  info.image_height = static_cast<JDIMENSION>(spec.Height);
  info.input_components = channels;
  info.in_color_space = spec.Input;
  jpeg_set_defaults(&info);
  if (spec.Stored != JCS_UNKNOWN) jpeg_set_colorspace(&info, spec.Stored);
  if (channels == 4) info.write_Adobe_marker = spec.AdobeMarker ? TRUE : FALSE;
  jpeg_set_quality(&info, spec.Quality, TRUE);
  if (spec.LumaH > 0 && info.num_components == 3) {
    info.comp_info[0].h_samp_factor = spec.LumaH;
    info.comp_info[0].v_samp_factor = spec.LumaV;
  }
  info.optimize_coding = spec.OptimizeCoding ? TRUE : FALSE;
  info.restart_interval = spec.RestartMcus;
  info.restart_in_rows = spec.RestartRows;
  if (spec.Progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(spec.Width) * channels);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < spec.Width; ++x) {
      for (int ch = 0; ch < channels; ++ch) row[static_cast<size_t>(x) * channels + ch] = spec.Sample(x, y, ch);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> data(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return data;
}

struct TDecoded {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Bgr;  // Width * 3 bytes a row, no padding
};

inline void SilentMessage(j_common_ptr, int) {}

// Decodes with the floating-point inverse DCT and block smoothing into RGB,
// then swaps the channels: a path of its own, sharing nothing with the
// program's decoder but libjpeg. Three-channel and grayscale files only.
inline TDecoded DecodeReference(const std::vector<uint8_t>& data) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  error.emit_message = SilentMessage;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  info.dct_method = JDCT_FLOAT;
  info.do_block_smoothing = TRUE;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  TDecoded out;
  out.Width = static_cast<int>(info.output_width);
  out.Height = static_cast<int>(info.output_height);
  out.Bgr.resize(static_cast<size_t>(out.Width) * out.Height * 3);
  std::vector<uint8_t> row(static_cast<size_t>(out.Width) * 3);
  while (info.output_scanline < info.output_height) {
    const size_t y = info.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (int x = 0; x < out.Width; ++x) {
      for (int ch = 0; ch < 3; ++ch) out.Bgr[(y * out.Width + x) * 3 + ch] = row[static_cast<size_t>(x) * 3 + 2 - ch];
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

}  // namespace jpegfixture
