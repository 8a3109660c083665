// SPDX-License-Identifier: MIT
#include "platform/com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The 32-bit prefix holds the length in bytes, so the longest text is the one
// whose byte count still fits, less room for the prefix and the terminator.
constexpr UINT kMaxLength = (std::numeric_limits<std::uint32_t>::max() - 6) / 2;

// Steps back four bytes from the first character to the length prefix, which is also the start of
// the calloc block, so SysFreeString can hand the result to free. The text must not be null and
// must come from SysAllocStringLen.
std::uint32_t* Prefix(BSTR text) noexcept {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  std::size_t length = 0;
  while (text[length] != u'\0') ++length;
  // Tested before the cast to UINT, which could otherwise cut a huge length down to a small one
  // that passes the next check.
  if (length > kMaxLength) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxLength) return nullptr;
  const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  // calloc zero-fills the text when none is given, and the terminator always.
  void* block = std::calloc(1, sizeof(std::uint32_t) + bytes + sizeof(OLECHAR));
  if (!block) return nullptr;
  auto* prefix = static_cast<std::uint32_t*>(block);
  *prefix = static_cast<std::uint32_t>(bytes);
  BSTR out = reinterpret_cast<BSTR>(prefix + 1);
  if (text && length) std::memcpy(out, text, bytes);
  return out;
}

UINT SysStringLen(BSTR text) noexcept {
  if (!text) return 0;
  // The prefix counts bytes without the terminator: a prefix of 6 means 3 characters, embedded
  // NULs included.
  return *Prefix(text) / sizeof(OLECHAR);
}

void SysFreeString(BSTR text) noexcept {
  if (text) std::free(Prefix(text));
}

namespace com {

// The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
// Surrogates are not checked here; ToUtf8 replaces lone ones before calling.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // Taking off 0x10000 leaves at most 20 bits, ten for each half: U+1F600 leaves 0xF600, which
    // gives D83D and DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (cp >> 10));
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  }
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::u16string_view View(BSTR text) noexcept {
  if (!text) return {};
  // The view borrows the BSTR's memory, so it must not be used after the BSTR is freed.
  return {text, SysStringLen(text)};
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // The bounds test comes before the look at the next unit, so a high surrogate at the very end
    // falls through to the replacement.
    if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
      char32_t cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (IsHigh(c) || IsLow(c)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

Utf8Sequence DecodeUtf8(std::string_view text) noexcept {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(0);
  if (b < 0x80) return {b, 1, true};
  int extra;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of code points below 0x80.
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return {0, 1, false};
  }
  std::size_t j = 1;
  for (int k = 0; k < extra; ++k, ++j) {
    const unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    // The length returned stops short of the byte that failed, so FromUtf8 resumes on it: E2 82 41
    // gives one replacement of length 2, then 41 is read as a letter of its own.
    if (j >= text.size() || byte(j) < min || byte(j) > max) return {0, j, false};
    cp = (cp << 6) | (byte(j) & 0x3F);
  }
  return {cp, j, true};
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Sequence sequence = DecodeUtf8(text);
    if (sequence.valid)
      AppendUtf16(out, sequence.codePoint);
    else
      out += kReplacement;
    // The length is at least 1 even for a bad sequence, so the loop always ends.
    text.remove_prefix(sequence.length);
  }
  return out;
}

unique_bstr MakeBstr(std::u16string_view text) {
  // An empty text is a null BSTR, as COM passes it.
  if (text.empty()) return nullptr;
  // Both failures throw, so a null result can only mean empty text.
  if (text.size() > kMaxLength) throw std::bad_alloc();
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!b) throw std::bad_alloc();
  return unique_bstr(b);
}

unique_bstr MakeBstrFromUtf8(std::string_view text) { return MakeBstr(FromUtf8(text)); }

}  // namespace com
