#include "platform/messagename.h"

#include <cstdint>
#include <vector>

namespace platform {

namespace {

// Length of the valid UTF-8 sequence at text[i], 0 when there is none. Over-
// long forms, surrogates and code points past U+10FFFF are not valid.
size_t Utf8Length(std::string_view text, size_t i, uint32_t& code) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b0 = byte(i);
  size_t n;
  uint32_t min;
  if (b0 < 0x80) {
    code = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

}  // namespace

std::string MessageFileName(std::string_view name) {
  // Each piece is one character as shown: a UTF-8 character, or an escape
  // that takes as many characters as it has.
  struct TPiece {
    std::string Text;
    size_t Width;
  };
  std::vector<TPiece> pieces;
  pieces.reserve(name.size());
  size_t shown = 0;
  for (size_t i = 0; i < name.size();) {
    uint32_t code = 0;
    const size_t n = Utf8Length(name, i, code);
    const bool control = n > 0 && (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F));
    // An invalid byte is escaped alone: the next byte may start a valid character.
    const size_t take = n == 0 ? 1 : n;
    TPiece piece;
    if (n == 0 || control) {
      AppendEscaped(piece.Text, name.substr(i, take));
      piece.Width = piece.Text.size();
    } else {
      piece.Text.assign(name.substr(i, take));
      piece.Width = 1;
    }
    i += take;
    shown += piece.Width;
    pieces.push_back(std::move(piece));
  }
  std::string out;
  if (shown <= MaxMessageNameLength) {
    for (const auto& piece : pieces) out += piece.Text;
    return out;
  }
  // The start and the end tell most names apart (folder, extension); an
  // escape is never split. The ellipsis takes one character.
  const size_t tailBudget = (MaxMessageNameLength - 1) / 2;
  const size_t headBudget = MaxMessageNameLength - 1 - tailBudget;
  size_t head = 0, headWidth = 0;
  while (head < pieces.size() && headWidth + pieces[head].Width <= headBudget) headWidth += pieces[head++].Width;
  size_t tail = pieces.size(), tailWidth = 0;
  while (tail > head && tailWidth + pieces[tail - 1].Width <= tailBudget) tailWidth += pieces[--tail].Width;
  for (size_t k = 0; k < head; ++k) out += pieces[k].Text;
  out += "\xE2\x80\xA6";  // the ellipsis
  for (size_t k = tail; k < pieces.size(); ++k) out += pieces[k].Text;
  return out;
}

}  // namespace platform
