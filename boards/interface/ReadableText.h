// SPDX-License-Identifier: MIT
#pragma once
// Text for places that take only UTF-8 (a trace line, a request's message)
// made from bytes that need not be: a device file's path, a line of a
// settings file, a folder named in another encoding.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::sr {

// text with each byte of an ill-formed UTF-8 sequence written as \xHH, its
// value in hex as C writes a byte: a path in another encoding stays
// readable and names its bytes, where U+FFFD would hide which they were.
// Well-formed text comes back as it is.
std::string ReadableUtf8(std::string_view text);

// Appends the part of text before its next ASCII byte (text starts with a
// byte of 0x80 or more) as ReadableUtf8 writes it, with escape in place of
// the backslash of \xHH (a JSON string doubles it); returns the bytes taken.
std::size_t AppendReadableRun(std::string& out, std::string_view text, std::string_view escape);

}  // namespace quorvane::sr
