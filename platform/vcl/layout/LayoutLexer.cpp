// SPDX-License-Identifier: MIT
#include "platform/vcl/layout/LayoutLexer.h"

#include <cstdint>
#include <limits>

#include "platform/com/Bstr.h"
#include "platform/vcl/layout/LayoutMessage.h"
#include "platform/vcl/layout/ReadError.h"

namespace vcl {
namespace {

// Turns layout text into one current token at a time, read by a single forward scan. Next skips
// blanks, notes the line and picks a reader by the first character; each reader leaves pos_ just
// behind what it took. Binary data is the exception: the caller asks for it while '{' is current,
// and it is read straight from the characters. Errors leave as exceptions, so no reader returns a
// failure.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Gives -1 for anything but a hexadecimal digit, which ends a $ number but is an error in binary
// data.
int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Reads the first token at once, so Kind() is valid from the start. Both texts are kept as views
// and must outlive the lexer.
LayoutLexer::LayoutLexer(std::string_view text, std::string_view source) : text_(text), source_(source) { Next(); }

// Reports the line the current token starts on; line_ may already be further down.
void LayoutLexer::Fail(const std::string& message) const { FailAt(tokenLine_, message); }

void LayoutLexer::FailAt(int line, const std::string& message) const {
  throw EReadError(LayoutMessage(source_, line, message));
}

void LayoutLexer::Expect(char symbol) {
  if (!IsSymbol(symbol)) Fail(std::string("Expected '") + symbol + "'");
  Next();
}

std::string LayoutLexer::ExpectIdentifier() {
  if (kind_ != Token::Identifier) Fail("Expected identifier");
  std::string name = token_;
  Next();
  return name;
}

std::vector<std::byte> LayoutLexer::ReadBinary() {
  std::vector<std::byte> bytes;
  int high = -1;
  for (;;) {
    // Reported at the line of the '{', while a bad digit below is reported where it stands.
    if (pos_ >= text_.size()) Fail("Expected '}'");
    char c = text_[pos_++];
    if (c == '}') break;
    if (c == '\n') ++line_;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int digit = HexDigit(c);
    if (digit < 0) FailAt(line_, "Invalid binary value");
    // Digits pair up across blanks and line breaks: '4' then 'D' gives 4 * 16 + 13 = 77. A digit
    // left without a partner at '}' is an error.
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::byte>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) FailAt(line_, "Invalid binary value");
  Next();
  return bytes;
}

void LayoutLexer::Next() {
  SkipBlanks();
  // Taken after the blanks and before the token, so a text joined over several lines counts as
  // being on its first.
  tokenLine_ = line_;
  token_.clear();
  if (pos_ >= text_.size()) {
    kind_ = Token::End;
    return;
  }
  char c = text_[pos_];
  if (IsIdentStart(c)) {
    while (pos_ < text_.size() && (IsIdentStart(text_[pos_]) || IsDigit(text_[pos_]))) token_ += text_[pos_++];
    kind_ = Token::Identifier;
  } else if (IsDigit(c) || ((c == '-' || c == '+') && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]))) {
    // A sign belongs to the number only with a digit right behind it; otherwise it becomes a
    // symbol.
    ReadInteger();
  } else if (c == '$') {
    ReadHexInteger();
  } else if (c == '\'' || c == '#') {
    ReadString();
  } else {
    token_ = std::string(1, c);
    ++pos_;
    kind_ = Token::Symbol;
  }
}

void LayoutLexer::SkipBlanks() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == '\n')
      ++line_;
    else if (c != ' ' && c != '\t' && c != '\r')
      break;
    ++pos_;
  }
}

void LayoutLexer::ReadInteger() {
  const bool negative = text_[pos_] == '-';
  if (text_[pos_] == '-' || text_[pos_] == '+') ++pos_;
  unsigned long long value = 0;
  // The limit holds for the digits before the sign is applied, so the negation below cannot
  // overflow.
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  while (pos_ < text_.size() && IsDigit(text_[pos_])) {
    const unsigned digit = static_cast<unsigned>(text_[pos_++] - '0');
    // Checked before it is added: past 2^64 the sum would wrap to a small number.
    if (value > (kMax - digit) / 10) Fail("Invalid number");
    value = value * 10 + digit;
  }
  // Rejects "12ab" and "1.5" as a whole instead of splitting them into two tokens.
  if (pos_ < text_.size() && (IsIdentStart(text_[pos_]) || text_[pos_] == '.')) Fail("Invalid number");
  integer_ = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
  kind_ = Token::Integer;
}

void LayoutLexer::ReadHexInteger() {
  ++pos_;
  unsigned long long value = 0;
  int digits = 0;
  for (int digit; pos_ < text_.size() && (digit = HexDigit(text_[pos_])) >= 0; ++pos_, ++digits) {
    value = value * 16 + static_cast<unsigned>(digit);
    // digits still counts the ones before this one, so the 17th fails. Leading zeros count too,
    // here and in the choice of width below: $FF000008 is negative, $0FF000008 positive.
    if (digits >= 16) Fail("Invalid number");
  }
  if (digits == 0) Fail("Invalid number");
  // Stored colours and flags are 32-bit: $FF000008 is a negative int.
  integer_ = digits <= 8 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value)) : static_cast<long long>(value);
  kind_ = Token::Integer;
}

// Appends piece after piece to token_, which Next has cleared: 'It''s'#33 becomes It's!. Pieces
// may touch directly or be joined by '+'.
void LayoutLexer::ReadString() {
  for (;;) {
    if (pos_ < text_.size() && text_[pos_] == '\'') {
      ++pos_;
      for (;;) {
        // A quoted piece must close on its own line; longer texts continue through '+'.
        if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r') Fail("Unterminated string");
        char c = text_[pos_++];
        if (c != '\'') {
          token_ += c;
        } else if (pos_ < text_.size() && text_[pos_] == '\'') {
          token_ += '\'';
          ++pos_;
        } else {
          break;
        }
      }
    } else if (pos_ < text_.size() && text_[pos_] == '#') {
      ++pos_;
      unsigned long code = 0;
      int digits = 0;
      // Eight digits reach at most 99999999, so code cannot overflow before its range is checked.
      while (pos_ < text_.size() && IsDigit(text_[pos_]) && digits < 8) {
        code = code * 10 + static_cast<unsigned>(text_[pos_++] - '0');
        ++digits;
      }
      if (digits == 0 || code > 0x10FFFF) Fail("Invalid character code");
      // Character codes are Unicode code points; #233 is U+00E9.
      com::AppendUtf8(token_, static_cast<char32_t>(code));
    } else if (JoinedByPlus()) {
      continue;
    } else {
      break;
    }
  }
  kind_ = Token::String;
}

// Looks ahead with its own position. Unless a quote or '#' follows the '+', pos_ and line_ stay
// untouched and the '+' is left for Next.
bool LayoutLexer::JoinedByPlus() {
  std::size_t at = pos_;
  int lines = 0;
  auto skip = [&] {
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\r' || text_[at] == '\n'))
      lines += text_[at++] == '\n';
  };
  skip();
  if (at >= text_.size() || text_[at] != '+') return false;
  ++at;
  skip();
  if (at >= text_.size() || (text_[at] != '\'' && text_[at] != '#')) return false;
  pos_ = at;
  line_ += lines;
  return true;
}

}  // namespace vcl
