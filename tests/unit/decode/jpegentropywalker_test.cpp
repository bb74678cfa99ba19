// The walker over a JPEG's coded data, held against libjpeg's own reading of
// the same files: where each MCU begins, the DC predictions there, and a
// decoder begun at any iMCU row by the hand-off giving the rows below as a
// whole decode does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "calc/decode/jpegentropywalker.h"
#include "jpeg_fixture.h"

namespace {

using jpegfixture::EncodeJpeg;
using jpegfixture::Grey;
using jpegfixture::Spec;
using jpegfixture::TJpegSpec;

TJpegSpec Tuned(TJpegSpec spec, int quality, bool optimize) {
  spec.Quality = quality;
  spec.OptimizeCoding = optimize;
  return spec;
}

struct TCase {
  const char* Name;
  TJpegSpec Spec;
};

// Subsamplings, grey, and codes of every length: quality 100 makes long
// codes with many value bits, optimised tables short ones for few symbols.
const TCase kCases[] = {
    {"4:2:0", Spec(301, 259, 2, 2)},
    {"4:2:2", Spec(203, 117, 2, 1)},
    {"4:4:0", Spec(150, 190, 1, 2)},
    {"4:4:4", Spec(77, 99, 1, 1)},
    {"grey", Grey(90, 131)},
    {"4:2:0 quality 100", Tuned(Spec(301, 259, 2, 2), 100, false)},
    {"4:2:0 quality 30, tables optimised", Tuned(Spec(301, 259, 2, 2), 30, true)},
};

// A file read by libjpeg down to its coefficients.
class TCoefficients {
 public:
  explicit TCoefficients(const std::vector<uint8_t>& data) {
    FInfo.err = jpeg_std_error(&FError);
    jpeg_create_decompress(&FInfo);
    jpeg_mem_src(&FInfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&FInfo, TRUE);
    FScanStart = data.size() - FInfo.src->bytes_in_buffer;
    EXPECT_TRUE(TJpegEntropyWalker::LayoutOf(FInfo, FLayout));
    FArrays = jpeg_read_coefficients(&FInfo);
  }
  ~TCoefficients() { jpeg_destroy_decompress(&FInfo); }

  const TJpegEntropyWalker::TLayout& Layout() const { return FLayout; }
  uint64_t ScanStart() const { return FScanStart; }
  // Image rows in an iMCU row.
  int Group() const { return FInfo.max_v_samp_factor * DCTSIZE; }
  // iMCU rows in the scan.
  int Rows() {
    const int group = FInfo.comps_in_scan == 1 ? FInfo.comp_info[0].v_samp_factor : 1;
    return static_cast<int>(FInfo.comps_in_scan == 1
                                ? (FInfo.comp_info[0].height_in_blocks + group - 1) / group
                                : (FInfo.image_height + FInfo.max_v_samp_factor * 8 - 1) / (FInfo.max_v_samp_factor * 8));
  }
  // The DC of a component's last block in coding order in iMCU row row: the
  // prediction the next row begins with.
  int LastDc(int component, int row) {
    jpeg_component_info& c = FInfo.comp_info[component];
    const int v = c.v_samp_factor;
    const int blockRow = (row + 1) * v - 1;
    const int blockColumn = FInfo.comps_in_scan == 1
                                ? static_cast<int>(c.width_in_blocks) - 1
                                : static_cast<int>(FLayout.McusPerRow) * c.h_samp_factor - 1;
    JBLOCKARRAY blocks = (*FInfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&FInfo), FArrays[component],
                                                          static_cast<JDIMENSION>(blockRow), 1, FALSE);
    return blocks[0][blockColumn][0];
  }

 private:
  jpeg_decompress_struct FInfo{};
  jpeg_error_mgr FError{};
  TJpegEntropyWalker::TLayout FLayout;
  jvirt_barray_ptr* FArrays = nullptr;
  uint64_t FScanStart = 0;
};

TEST(JpegEntropyWalkerTest, EachRowBeginsWhereLibjpegsPredictionsAndTheScansEndSay) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    const auto data = EncodeJpeg(c.Spec);
    TCoefficients file(data);
    const auto& layout = file.Layout();
    TJpegEntropyWalker walker(layout, data.data(), data.size(), file.ScanStart());
    ASSERT_TRUE(walker.Usable());
    const int rows = file.Rows();
    for (int row = 0; row < rows; ++row) {
      ASSERT_TRUE(walker.Walk(layout.McusPerRow)) << "row " << row;
      const TJpegEntropyWalker::TPlace place = walker.Place();
      for (size_t component = 0; component < layout.Dc.size(); ++component) {
        ASSERT_EQ(place.Predictions[component], file.LastDc(static_cast<int>(component), row))
            << "row " << row << ", component " << component;
      }
    }
    // The last MCU ends in the last byte before the end-of-image marker,
    // padded with ones.
    const TJpegEntropyWalker::TPlace end = walker.Place();
    ASSERT_LT(end.Byte + 1, data.size());
    const bool stuffed = data[end.Byte] == 0xFF;
    EXPECT_EQ(end.Byte + (end.Bit > 0 ? 1 + (stuffed ? 1 : 0) : 0), data.size() - 2);
    if (end.Bit > 0) {
      const unsigned padding = (1u << (8 - end.Bit)) - 1;
      EXPECT_EQ(data[end.Byte] & padding, padding);
    }
    // One MCU more runs into the marker.
    EXPECT_FALSE(walker.Walk(1));
  }
}

TEST(JpegEntropyWalkerTest, DataThatEndsOrHoldsAMarkerStopsTheWalk) {
  const auto data = EncodeJpeg(Spec(301, 259, 2, 2));
  TCoefficients file(data);
  auto cut = data;
  cut.resize(data.size() / 2);
  auto marked = data;
  const std::vector<uint8_t> marker = {0xFF, 0xD3};
  marked.insert(marked.begin() + static_cast<long>(data.size() / 2), marker.begin(), marker.end());
  for (const auto* bytes : {&cut, &marked}) {
    TJpegEntropyWalker walker(file.Layout(), bytes->data(), bytes->size(), file.ScanStart());
    ASSERT_TRUE(walker.Usable());
    EXPECT_FALSE(walker.Walk(file.Layout().McusPerRow * static_cast<uint64_t>(file.Rows())));
    EXPECT_FALSE(walker.Walk(1));
  }
}

// The file's header up to its scan's data, its frame height set to height.
std::vector<uint8_t> HeaderWithHeight(const std::vector<uint8_t>& data, uint64_t scanStart, int height) {
  std::vector<uint8_t> head(data.begin(), data.begin() + static_cast<long>(scanStart));
  const size_t frame = jpegfixture::FrameHeader(head);
  EXPECT_NE(frame, 0u) << "no baseline frame header";
  if (frame == 0) return head;
  head[frame + 5] = static_cast<uint8_t>(height >> 8);
  head[frame + 6] = static_cast<uint8_t>(height & 0xFF);
  return head;
}

TEST(JpegEntropyWalkerTest, ADecoderBegunByTheHandOffGivesTheRowsBelowAsAWholeDecode) {
  // At every iMCU row: the made-up row stands in for the one above, the
  // first real row supplies the context, and every row after it equals the
  // whole decode's. The rows cover every bit the file's next MCU can begin
  // at within its byte.
  std::set<int> bits;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    const auto data = EncodeJpeg(c.Spec);
    const jpegfixture::TDecoded whole = jpegfixture::DecodeReference(data);
    const size_t rowBytes = static_cast<size_t>(whole.Width) * 3;
    TCoefficients file(data);
    const auto& layout = file.Layout();
    const int group = file.Group();
    TJpegEntropyWalker walker(layout, data.data(), data.size(), file.ScanStart());
    for (int row = 1; row + 1 < file.Rows(); ++row) {
      ASSERT_TRUE(walker.Walk(layout.McusPerRow));
      const TJpegEntropyWalker::TPlace place = walker.Place();
      bits.insert(place.Bit);
      const int startRow = (row - 1) * group;
      std::vector<uint8_t> band = HeaderWithHeight(data, file.ScanStart(), whole.Height - startRow);
      uint64_t resume = 0;
      ASSERT_TRUE(TJpegEntropyWalker::HandOff(layout, place, data.data(), data.size(), band, resume)) << "row " << row;
      band.insert(band.end(), data.begin() + static_cast<long>(resume), data.end());
      const jpegfixture::TDecoded rows = jpegfixture::DecodeReference(band);
      ASSERT_EQ(rows.Height + startRow, whole.Height);
      for (int y = 2 * group; y < rows.Height; ++y) {
        const auto ours = rows.Bgr.begin() + static_cast<long>(y * rowBytes);
        const auto theirs = whole.Bgr.begin() + static_cast<long>((y + startRow) * rowBytes);
        ASSERT_TRUE(std::equal(ours, ours + static_cast<long>(rowBytes), theirs))
            << "hand-off at row " << row << ", row " << y + startRow;
      }
    }
  }
  EXPECT_EQ(bits.size(), 8u);
}

TEST(JpegEntropyWalkerTest, TablesLackingTheMadeUpRowsCodesRefuseTheHandOff) {
  // One flat colour with optimised tables: the AC tables hold nothing but
  // the end of block, so the made-up row cannot take the length it needs
  // at every place (here every other row); where it refuses, nothing was
  // written.
  TJpegSpec flat = Spec(301, 259, 2, 2);
  flat.OptimizeCoding = true;
  flat.Sample = [](int, int, int ch) { return static_cast<uint8_t>(200 - ch * 70); };
  const auto data = EncodeJpeg(flat);
  TCoefficients file(data);
  TJpegEntropyWalker walker(file.Layout(), data.data(), data.size(), file.ScanStart());
  int refused = 0;
  for (int row = 1; row + 1 < file.Rows(); ++row) {
    ASSERT_TRUE(walker.Walk(file.Layout().McusPerRow));
    std::vector<uint8_t> bytes;
    uint64_t resume = 0;
    if (TJpegEntropyWalker::HandOff(file.Layout(), walker.Place(), data.data(), data.size(), bytes, resume)) continue;
    ++refused;
    EXPECT_TRUE(bytes.empty());
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
