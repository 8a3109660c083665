// SPDX-License-Identifier: MIT
#pragma once
// BSTR: UTF-16 text whose length (in bytes) is stored in the 32 bits before
// the first character, NUL-terminated, possibly holding embedded NULs.
// A null BSTR is the empty text for every function here.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/Types.h"

BSTR SysAllocString(const OLECHAR* text);                  // nullptr in: nullptr out
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // text may be nullptr: zero-filled
UINT SysStringLen(BSTR text) noexcept;                     // characters, not bytes; 0 for nullptr
void SysFreeString(BSTR text) noexcept;                    // nullptr is fine

namespace com {

struct BstrDeleter {
  void operator()(OLECHAR* text) const noexcept { SysFreeString(text); }
};
// Owns one BSTR; get() hands it out without giving up ownership.
using unique_bstr = std::unique_ptr<OLECHAR, BstrDeleter>;

std::u16string_view View(BSTR text) noexcept;

// Appends the UTF-8 bytes of one code point (up to U+10FFFF), as they are
// written for any text of the window or a stored layout.
void AppendUtf8(std::string& out, char32_t codePoint);

// The window's 8-bit text is UTF-8. A lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
inline std::string ToUtf8(BSTR text) { return ToUtf8(View(text)); }
// The UTF-8 sequence that a text starts with. An ill-formed one is its
// maximal ill-formed part (at least one byte), as the Unicode standard
// counts them, so that a bad byte never swallows good ones after it.
struct Utf8Sequence {
  char32_t codePoint;  // only when valid
  std::size_t length;  // in bytes
  bool valid;
};
Utf8Sequence DecodeUtf8(std::string_view text) noexcept;  // text not empty
// Each ill-formed UTF-8 sequence becomes one U+FFFD.
std::u16string FromUtf8(std::string_view text);

unique_bstr MakeBstr(std::u16string_view text);
unique_bstr MakeBstrFromUtf8(std::string_view text);

}  // namespace com
