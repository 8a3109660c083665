// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the stored layout's text split into tokens.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

enum class Token { End, Identifier, Integer, String, Symbol };

// Splits the text into tokens, counting lines. Strings are read whole here:
// quoted pieces, #nnn character codes and pieces joined by '+' become one
// text, as the layout writes long or special texts. Errors are EReadError
// naming source and line.
class LayoutLexer {
 public:
  LayoutLexer(std::string_view text, std::string_view source);

  Token Kind() const noexcept { return kind_; }
  const std::string& Text() const noexcept { return token_; }
  long long Integer() const noexcept { return integer_; }
  int Line() const noexcept { return tokenLine_; }
  bool IsSymbol(char c) const noexcept { return kind_ == Token::Symbol && token_.size() == 1 && token_[0] == c; }
  bool IsWord(std::string_view word) const noexcept { return kind_ == Token::Identifier && token_ == word; }

  [[noreturn]] void Fail(const std::string& message) const;
  [[noreturn]] void FailAt(int line, const std::string& message) const;

  void Expect(char symbol);
  std::string ExpectIdentifier();
  // A run of hexadecimal digits up to '}', across lines; the '{' is current.
  std::vector<std::byte> ReadBinary();
  void Next();

 private:
  void SkipBlanks();
  void ReadInteger();
  void ReadHexInteger();
  void ReadString();
  // 'abc' + 'def', possibly across lines, continues the same text.
  bool JoinedByPlus();

  std::string_view text_;
  std::string_view source_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int tokenLine_ = 1;
  Token kind_ = Token::End;
  std::string token_;
  long long integer_ = 0;
};

}  // namespace vcl
