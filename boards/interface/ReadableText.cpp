// SPDX-License-Identifier: MIT
#include "boards/interface/ReadableText.h"

#include "platform/com/Bstr.h"

namespace quorvane::sr {

// Copies well-formed UTF-8 through and spells out bad bytes in hex, with ReadableUtf8 taking the
// ASCII runs itself and using the count AppendReadableRun returns to resume after each run of
// bytes from 0x80 up.
std::size_t AppendReadableRun(std::string& out, std::string_view text, std::string_view escape) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t taken = 0;
  while (taken < text.size() && static_cast<unsigned char>(text[taken]) >= 0x80) {
    const com::Utf8Sequence sequence = com::DecodeUtf8(text.substr(taken));
    if (sequence.valid) {
      out.append(text.substr(taken, sequence.length));
    } else {
      // Each byte of a bad sequence gets its own escape: a lone 0xE9 with the escape \x comes out
      // as \xe9.
      for (std::size_t i = 0; i < sequence.length; ++i) {
        const auto byte = static_cast<unsigned char>(text[taken + i]);
        out += escape;
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
    }
    taken += sequence.length;
  }
  return taken;
}

std::string ReadableUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t ascii = 0;
    while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
    out.append(text.substr(0, ascii));
    text.remove_prefix(ascii);
    if (!text.empty()) text.remove_prefix(AppendReadableRun(out, text, "\\x"));
  }
  return out;
}

}  // namespace quorvane::sr
