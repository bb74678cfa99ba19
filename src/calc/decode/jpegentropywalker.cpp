#include "calc/decode/jpegentropywalker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

namespace {

// Any of eight bytes is 0xFF: then the bytes hold a stuffed byte or a
// marker and are read one by one.
inline bool HasFF(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t v = ~w;
  return ((v - kOnes) & ~v & kHighs) != 0;
}

// A table's canonical codes, as an encoder writes them.
struct TCodes {
  uint16_t Code[256] = {};
  uint8_t Length[256] = {};  // 0 for a symbol the table lacks
};

// The codes of a table, as libjpeg assigns them; false for a table libjpeg
// rejects (more codes than their lengths allow, or a code of all ones).
bool MakeCodes(const TJpegEntropyWalker::TTable& table, TCodes& out) {
  int code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < table.Counts[length]; ++i, ++code, ++index) {
      if (index > 255) return false;
      out.Code[table.Symbols[index]] = static_cast<uint16_t>(code);
      out.Length[table.Symbols[index]] = static_cast<uint8_t>(length);
    }
    if (code >= (1 << length)) return false;
    code <<= 1;
  }
  return index > 0;
}

// Bits written most significant first, as the entropy-coded data holds them.
class TBitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (FBits % 8 == 0) FBytes.push_back(0);
      FBytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - FBits % 8));
      ++FBits;
    }
  }
  uint64_t Bits() const { return FBits; }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<uint8_t> FBytes;
  uint64_t FBits = 0;
};

// The bits of a value beside its code: its category, then the value, or for
// a negative one the value less one in that many bits.
int Category(int value) {
  int magnitude = std::abs(value);
  int bits = 0;
  while (magnitude != 0) {
    ++bits;
    magnitude >>= 1;
  }
  return bits;
}

uint32_t ValueBits(int value, int category) {
  return static_cast<uint32_t>(value >= 0 ? value : value + (1 << category) - 1) & ((1u << category) - 1);
}

}  // namespace

unsigned TJpegEntropyWalker::McusPerRow(const jpeg_decompress_struct& info) {
  // One block an MCU in a scan of one component, whose iMCU row is v blocks high.
  if (info.comps_in_scan == 1) return info.comp_info[0].width_in_blocks * info.comp_info[0].v_samp_factor;
  const unsigned mcuWidth = static_cast<unsigned>(info.max_h_samp_factor) * DCTSIZE;
  return (info.image_width + mcuWidth - 1) / mcuWidth;
}

bool TJpegEntropyWalker::LayoutOf(const jpeg_decompress_struct& info, TLayout& layout) {
  // Tables libjpeg chooses only when it starts (a file without them) are not there yet.
  if (info.data_precision != 8 || info.restart_interval != 0 || info.comps_in_scan < 1 || info.comps_in_scan > 4) {
    return false;
  }
  for (int i = 0; i < info.comps_in_scan; ++i) {
    const jpeg_component_info& component = *info.cur_comp_info[i];
    // The scan's header may name any table number; libjpeg refuses one past
    // its tables only when it starts.
    if (component.dc_tbl_no < 0 || component.dc_tbl_no >= NUM_HUFF_TBLS || component.ac_tbl_no < 0 ||
        component.ac_tbl_no >= NUM_HUFF_TBLS) {
      return false;
    }
    const JHUFF_TBL* dc = info.dc_huff_tbl_ptrs[component.dc_tbl_no];
    const JHUFF_TBL* ac = info.ac_huff_tbl_ptrs[component.ac_tbl_no];
    if (dc == nullptr || ac == nullptr) return false;
    TTable& dcTable = layout.Dc.emplace_back();
    TTable& acTable = layout.Ac.emplace_back();
    std::memcpy(dcTable.Counts, dc->bits, sizeof dcTable.Counts);
    std::memcpy(dcTable.Symbols, dc->huffval, sizeof dcTable.Symbols);
    std::memcpy(acTable.Counts, ac->bits, sizeof acTable.Counts);
    std::memcpy(acTable.Symbols, ac->huffval, sizeof acTable.Symbols);
    const int blocks = info.comps_in_scan == 1 ? 1 : component.h_samp_factor * component.v_samp_factor;
    layout.BlockComponent.insert(layout.BlockComponent.end(), static_cast<size_t>(blocks), static_cast<uint8_t>(i));
  }
  layout.McusPerRow = McusPerRow(info);
  return layout.BlockComponent.size() <= 10;
}

bool TJpegEntropyWalker::MakeWalkTable(const TTable& table, bool ac, TWalkTable& out) {
  std::memcpy(out.Symbols, table.Symbols, sizeof out.Symbols);
  int code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = table.Counts[length];
    out.Offset[length] = index - code;
    out.MaxCode[length] = count > 0 ? code + count - 1 : -1;
    for (int i = 0; i < count; ++i, ++code, ++index) {
      if (index > 255 || code >= (1 << length)) return false;  // more codes than the length holds
      const int symbol = table.Symbols[index];
      const int size = symbol & 15;
      if (!ac && symbol > 15) return false;  // libjpeg refuses such a DC table
      if (length > kLookBits) continue;
      uint16_t entry = 0;
      if (ac) {
        const int run = symbol >> 4;
        // A coefficient covers its run of zeros too; a zero size is sixteen
        // zeros for a run of 15, else the end of the block.
        const int covers = size != 0 ? run + 1 : run == 15 ? 16 : 64;
        if (length + size > kLookBits) continue;
        entry = static_cast<uint16_t>(covers << 8 | (length + size));
      } else {
        entry = static_cast<uint16_t>(size << 8 | length);
      }
      const int first = code << (kLookBits - length);
      std::fill_n(out.Fast + first, 1 << (kLookBits - length), entry);
    }
    if (code >= (1 << length)) return false;
    code <<= 1;
  }
  if (ac) {
    for (int bits = 0; bits < (1 << kLookBits); ++bits) {
      int used = 0;
      int covers = 0;
      bool end = false;
      while (used < kLookBits) {
        // The bits after those used, zeros past the lookup's.
        const uint16_t one = out.Fast[(bits << used) & ((1 << kLookBits) - 1)];
        const int length = one & 0xFF;
        const int more = one >> 8;
        if (one == 0 || length > kLookBits - used) break;
        if (more == 64) {
          used += length;
          end = true;
          break;
        }
        if (covers + more > 63) break;
        used += length;
        covers += more;
      }
      if (used > 0) out.Many[bits] = static_cast<uint16_t>((covers + (end ? 1 : 0)) << 8 | (end ? kEndOfBlock : 0) | used);
    }
  }
  return index > 0;
}

TJpegEntropyWalker::TJpegEntropyWalker(const TLayout& layout, const uint8_t* data, uint64_t size, uint64_t scanStart)
    : FBlockComponent(layout.BlockComponent),
      FComponents(static_cast<int>(layout.Dc.size())),
      FData(data),
      FEnd(data + size),
      FNext(data + std::min(scanStart, size)) {
  if (FComponents < 1 || FComponents > 4 || layout.Ac.size() != layout.Dc.size() || FBlockComponent.empty() ||
      FBlockComponent.size() > 10) {
    return;
  }
  for (uint8_t component : FBlockComponent) {
    if (component >= FComponents) return;
  }
  FTables.resize(static_cast<size_t>(FComponents) * 2);
  for (int c = 0; c < FComponents; ++c) {
    if (!MakeWalkTable(layout.Dc[c], false, FTables[c]) || !MakeWalkTable(layout.Ac[c], true, FTables[FComponents + c])) {
      return;
    }
  }
  FUsable = true;
}

namespace {

// The symbol of a code longer than the lookup covers, from the buffer's
// first 16 bits; false for bits that are no code.
template <class TTableT>
inline bool SlowSymbol(const TTableT& table, uint64_t buffer, int& length, int& symbol) {
  for (int l = 1; l <= 16; ++l) {
    const auto code = static_cast<int32_t>(buffer >> (64 - l));
    if (code <= table.MaxCode[l]) {
      length = l;
      symbol = table.Symbols[(table.Offset[l] + code) & 0xFF];
      return true;
    }
  }
  return false;
}

}  // namespace

// The walk's reading position, kept in registers while it walks.
struct TJpegEntropyWalker::TReader {
  uint64_t Buffer;      // bits read and not walked, from the most significant
  int Bits;             // bits in Buffer
  int FillBits;         // of those, zeros put in past a marker or the end
  const uint8_t* Next;  // next byte of the file to read into Buffer
  const uint8_t* End;

  // At least 57 bits in Buffer.
  inline void Refill() {
    // Eight bytes at once while none is 0xFF: then every bit is data.
    if (End - Next >= 8) {
      uint64_t w;
      std::memcpy(&w, Next, 8);
      if (!HasFF(w)) {
        Buffer |= __builtin_bswap64(w) >> Bits;
        Next += (63 - Bits) >> 3;
        Bits |= 56;
        return;
      }
    }
    RefillByBytes();
  }
  // Byte by byte: a stuffed 0xFF is one byte of data; a marker or the end
  // gives zeros, as libjpeg reads there, and the walk is damaged if it
  // takes them.
  __attribute__((noinline)) void RefillByBytes() {
    Buffer &= Bits > 0 ? ~uint64_t{0} << (64 - Bits) : 0;
    while (Bits <= 56) {
      uint64_t byte = 0;
      if (Next < End && *Next != 0xFF) {
        byte = *Next++;
      } else if (End - Next >= 2 && Next[1] == 0x00) {
        byte = 0xFF;
        Next += 2;
      } else {
        FillBits += 8;
      }
      Buffer |= byte << (56 - Bits);
      Bits += 8;
    }
  }
  inline void Drop(int n) {
    Buffer <<= n;
    Bits -= n;
  }
};

bool TJpegEntropyWalker::Walk(uint64_t mcus) {
  if (!FUsable) return false;
  const int blocks = static_cast<int>(FBlockComponent.size());
  const TWalkTable* dcOf[10];
  const TWalkTable* acOf[10];
  int componentOf[10];
  for (int b = 0; b < blocks; ++b) {
    componentOf[b] = FBlockComponent[b];
    dcOf[b] = &FTables[componentOf[b]];
    acOf[b] = &FTables[FComponents + componentOf[b]];
  }
  TReader r{FBuffer, FBits, FFillBits, FNext, FEnd};
  int predictions[4];
  std::copy(FPredictions, FPredictions + 4, predictions);
  constexpr int kMaxPrediction = 1 << 24;
  // Every code with its value takes at most 31 bits.
  constexpr int kSymbolBits = 32;
  bool ok = true;
  for (uint64_t m = 0; m < mcus && ok; ++m) {
    for (int b = 0; b < blocks; ++b) {
      if (r.Bits < kSymbolBits) r.Refill();
      const TWalkTable& dc = *dcOf[b];
      int length = 0;
      int size = 0;
      const uint32_t entry = dc.Fast[r.Buffer >> (64 - kLookBits)];
      if (entry != 0) {
        length = static_cast<int>(entry & 0xFF);
        size = static_cast<int>(entry >> 8);
      } else if (!SlowSymbol(dc, r.Buffer, length, size)) {
        ok = false;
        break;
      }
      r.Drop(length);
      if (size != 0) {
        const int raw = static_cast<int>(r.Buffer >> (64 - size));
        r.Drop(size);
        predictions[componentOf[b]] += raw < (1 << (size - 1)) ? raw - (1 << size) + 1 : raw;
      }
      const TWalkTable& ac = *acOf[b];
      for (int k = 1; k < 64;) {
        if (r.Bits < kSymbolBits) r.Refill();
        // Several codes at once where they fit the lookup and stay in the block.
        const uint32_t many = ac.Many[r.Buffer >> (64 - kLookBits)];
        if (many != 0 && k + static_cast<int>(many >> 8) <= 64) {
          r.Drop(static_cast<int>(many & 0x1F));
          if (many & kEndOfBlock) break;
          k += static_cast<int>(many >> 8);
          continue;
        }
        int symbol = 0;
        if (!SlowSymbol(ac, r.Buffer, length, symbol)) {
          ok = false;
          break;
        }
        const int run = symbol >> 4;
        const int bits = symbol & 15;
        r.Drop(length);
        if (bits != 0) {
          r.Drop(bits);
          k += run + 1;
        } else if (run == 15) {
          k += 16;
        } else {
          break;
        }
      }
      if (!ok) break;
    }
    if (r.FillBits > r.Bits) ok = false;  // the walk went past a marker or the end
    // Damaged data can sum DC differences without bound; libjpeg stops
    // there too, and the sums stay far from overflowing between checks.
    for (int c = 0; c < FComponents; ++c) {
      if (std::abs(predictions[c]) > kMaxPrediction) ok = false;
    }
  }
  FBuffer = r.Buffer;
  FBits = r.Bits;
  FFillBits = r.FillBits;
  FNext = r.Next;
  std::copy(predictions, predictions + 4, FPredictions);
  if (!ok) FUsable = false;
  return ok;
}

TJpegEntropyWalker::TPlace TJpegEntropyWalker::Place() const {
  TPlace place;
  // The bits not walked are the last of the bytes read; a stuffed 0xFF
  // counts as one byte.
  const int real = FBits - FFillBits;
  const uint8_t* at = FNext;
  for (int i = 0; i < (real + 7) / 8; ++i) {
    --at;
    if (*at == 0x00 && at > FData && at[-1] == 0xFF) --at;
  }
  place.Byte = static_cast<uint64_t>(at - FData);
  place.Bit = (8 - real % 8) % 8;
  std::copy(FPredictions, FPredictions + 4, place.Predictions);
  return place;
}

bool TJpegEntropyWalker::HandOff(const TLayout& layout, const TPlace& place, const uint8_t* data, uint64_t size,
                                 std::vector<uint8_t>& bytes, uint64_t& resume) {
  const int components = static_cast<int>(layout.Dc.size());
  const int perMcu = static_cast<int>(layout.BlockComponent.size());
  if (components < 1 || components > 4 || layout.Ac.size() != layout.Dc.size() || perMcu < 1 ||
      layout.McusPerRow == 0 || place.Byte >= size) {
    return false;
  }
  std::vector<TCodes> dc(components), ac(components);
  for (int c = 0; c < components; ++c) {
    if (!MakeCodes(layout.Dc[c], dc[c]) || !MakeCodes(layout.Ac[c], ac[c])) return false;
    if (ac[c].Length[0x00] == 0) return false;  // no end of block
  }
  // The DC differences: each component's prediction reached in as few
  // blocks as its table's categories allow, the rest of its blocks zero.
  const uint64_t blocks = layout.McusPerRow * static_cast<uint64_t>(perMcu);
  std::vector<int> difference(blocks, 0);
  for (int c = 0; c < components; ++c) {
    int left = place.Predictions[c];
    bool zeros = false;
    for (uint64_t i = 0; i < blocks; ++i) {
      if (layout.BlockComponent[i % perMcu] != c) continue;
      if (left == 0) {
        zeros = true;
        continue;
      }
      const int magnitude = std::abs(left);
      int category = std::min(Category(magnitude), 15);
      while (category > 0 && dc[c].Length[category] == 0) --category;
      if (category == 0) return false;
      const int step = std::min(magnitude, (1 << category) - 1);
      difference[i] = left > 0 ? step : -step;
      left -= difference[i];
    }
    if (left != 0 || (zeros && dc[c].Length[0] == 0)) return false;
  }
  uint64_t length = 0;
  for (uint64_t i = 0; i < blocks; ++i) {
    const int c = layout.BlockComponent[i % perMcu];
    const int category = Category(difference[i]);
    length += dc[c].Length[category] + category + ac[c].Length[0x00];
  }
  // The row must end where the file's next bit lies in its byte: the first
  // block gets AC coefficients of whatever codes make up the difference,
  // found as the fewest coefficients over the eight remainders.
  const int first = layout.BlockComponent[0];
  constexpr int kFar = 1000;
  int covered[8];
  int lastSymbol[8];
  std::fill_n(covered, 8, kFar);
  covered[0] = 0;
  for (int round = 0; round < 8; ++round) {
    for (int from = 0; from < 8; ++from) {
      if (covered[from] >= kFar) continue;
      for (int symbol = 1; symbol < 256; ++symbol) {
        const int bits = symbol & 15;
        if (bits == 0 || ac[first].Length[symbol] == 0) continue;
        const int to = (from + ac[first].Length[symbol] + bits) % 8;
        const int cost = covered[from] + (symbol >> 4) + 1;
        if (cost < covered[to]) {
          covered[to] = cost;
          lastSymbol[to] = symbol;
        }
      }
    }
  }
  const int need = static_cast<int>(((place.Bit - static_cast<int64_t>(length % 8)) % 8 + 8) % 8);
  if (covered[need] > 62) return false;  // the block's end of block must stay
  std::vector<int> extra;
  for (int at = need; at != 0;) {
    const int symbol = lastSymbol[at];
    extra.push_back(symbol);
    at = ((at - ac[first].Length[symbol] - (symbol & 15)) % 8 + 8) % 8;
    if (extra.size() > 64) return false;
  }
  TBitWriter writer;
  for (uint64_t i = 0; i < blocks; ++i) {
    const int c = layout.BlockComponent[i % perMcu];
    const int category = Category(difference[i]);
    writer.Put(dc[c].Code[category], dc[c].Length[category]);
    writer.Put(ValueBits(difference[i], category), category);
    if (i == 0) {
      for (int symbol : extra) {
        writer.Put(ac[c].Code[symbol], ac[c].Length[symbol]);
        writer.Put((1u << (symbol & 15)) - 1, symbol & 15);
      }
    }
    writer.Put(ac[c].Code[0x00], ac[c].Length[0x00]);
  }
  if (static_cast<int>(writer.Bits() % 8) != place.Bit) return false;
  const std::vector<uint8_t>& row = writer.Bytes();
  const auto put = [&bytes](uint8_t byte) {
    bytes.push_back(byte);
    if (byte == 0xFF) bytes.push_back(0x00);
  };
  const size_t whole = static_cast<size_t>(writer.Bits() / 8);
  for (size_t i = 0; i < whole; ++i) put(row[i]);
  if (place.Bit == 0) {
    resume = place.Byte;
    return true;
  }
  // The row's last bits and the file's first byte's remaining bits share a byte.
  const uint8_t byte = data[place.Byte];
  const int keep = 8 - place.Bit;
  put(static_cast<uint8_t>(row[whole] | (byte & ((1u << keep) - 1))));
  resume = place.Byte + 1 + (byte == 0xFF ? 1 : 0);
  return true;
}
