#include "calc/tiles/tilesource.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<uint64_t> GNextSourceId{1};

int64_t CeilShift(int64_t value, int k) { return (value + (int64_t{1} << k) - 1) >> k; }

}  // namespace

TTileSource::TTileSource(TTileDescription description, std::string base)
    : FDescription(std::move(description)), FBase(std::move(base)), FId(GNextSourceId++) {
  while (!FBase.empty() && FBase.back() == '/') FBase.pop_back();
}

bool TTileSource::Remote() const { return FBase.rfind("http://", 0) == 0 || FBase.rfind("https://", 0) == 0; }

int64_t TTileSource::GridWidth(int k) const { return CeilShift(FDescription.Width, k); }
int64_t TTileSource::GridHeight(int k) const { return CeilShift(FDescription.Height, k); }
int64_t TTileSource::Columns(int k) const { return (GridWidth(k) + FDescription.TileWidth - 1) / FDescription.TileWidth; }
int64_t TTileSource::Rows(int k) const { return (GridHeight(k) + FDescription.TileHeight - 1) / FDescription.TileHeight; }

TLevelRect TTileSource::TileRect(int k, int64_t column, int64_t row) const {
  const int64_t tw = FDescription.TileWidth, th = FDescription.TileHeight, overlap = FDescription.Overlap;
  // A Deep Zoom tile repeats `overlap` pixels of each neighbour it has.
  const int64_t x0 = std::max<int64_t>(column * tw - overlap, 0);
  const int64_t y0 = std::max<int64_t>(row * th - overlap, 0);
  const int64_t x1 = std::min((column + 1) * tw + overlap, GridWidth(k));
  const int64_t y1 = std::min((row + 1) * th + overlap, GridHeight(k));
  return TLevelRect{x0, y0, x1 - x0, y1 - y0};
}

std::string TTileSource::TileAddress(int k, int64_t column, int64_t row) const {
  const TTileDescription& d = FDescription;
  if (d.Protocol == TTileProtocol::DeepZoom) {
    // Deep Zoom numbers its levels from 1 x 1 up: the full size is the highest.
    int top = 0;
    while ((int64_t{1} << top) < std::max(d.Width, d.Height)) ++top;
    return FBase + "_files/" + std::to_string(top - k) + "/" + std::to_string(column) + "_" + std::to_string(row) +
           "." + d.Format;
  }
  // The region in full-size pixels, and the size it is scaled to: ceil of
  // the region over the scale factor, as the Image API's tiles are named.
  const int64_t s = int64_t{1} << k;
  const int64_t x = column * d.TileWidth * s;
  const int64_t y = row * d.TileHeight * s;
  const int64_t w = std::min(d.TileWidth * s, d.Width - x);
  const int64_t h = std::min(d.TileHeight * s, d.Height - y);
  const std::string region = std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                             std::to_string(h);
  const std::string width = std::to_string(CeilShift(w, k));
  const std::string size = d.Protocol == TTileProtocol::Iiif2 ? width + "," : width + "," + std::to_string(CeilShift(h, k));
  return FBase + "/" + region + "/" + size + "/0/default." + d.Format;
}
