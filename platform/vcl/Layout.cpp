/*
 * Turns the text of a form layout into a tree of objects with typed property values, and maps
 * class names to the factories that make their components. ParseLayout runs a recursive Parser
 * over a Lexer that holds one current token; each parsing step starts on the first token of its
 * construct and leaves the token after it current. A value keeps the kind it was written in, and
 * the kind is checked only when a component asks for it. Errors are thrown as EReadError, those of
 * the parser with source and line. The registry is shared by the whole program and locked for each
 * access, while a parse keeps its state to itself.
 */
#include "platform/vcl/Layout.h"

#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/LayoutParser.h"
#include "platform/vcl/StdCtrls.h"

// --- Values ------------------------------------------------------------------

TLayoutValue TLayoutValue::Integer(long long value) {
  TLayoutValue v(Kind::Integer);
  v.integer_ = value;
  return v;
}

TLayoutValue TLayoutValue::String(std::string text) {
  TLayoutValue v(Kind::String);
  v.text_ = std::move(text);
  return v;
}

TLayoutValue TLayoutValue::Identifier(std::string name) {
  TLayoutValue v(Kind::Identifier);
  v.text_ = std::move(name);
  return v;
}

TLayoutValue TLayoutValue::Set(std::vector<std::string> members) {
  TLayoutValue v(Kind::Set);
  v.set_ = std::move(members);
  return v;
}

TLayoutValue TLayoutValue::Binary(std::vector<std::byte> bytes) {
  TLayoutValue v(Kind::Binary);
  v.binary_ = std::move(bytes);
  return v;
}

TLayoutValue TLayoutValue::List(std::vector<TLayoutValue> items) {
  TLayoutValue v(Kind::List);
  v.list_ = std::move(items);
  return v;
}

// Does not return, so an accessor goes on to its member only when the kind fits. The message reads
// like "Integer expected"; it has no line, which TLayoutReader adds when it catches the error.
void TLayoutValue::WrongKind(const char* expected) const {
  throw EReadError(std::string(expected) + " expected");
}

long long TLayoutValue::AsInteger() const {
  if (kind_ != Kind::Integer) WrongKind("Integer");
  return integer_;
}

// Refuses what an int cannot hold instead of cutting it: 4278190088 throws, while the same bits
// written as $FF000008 pass, because the lexer has already made them -16777208.
int TLayoutValue::AsInt() const {
  long long value = AsInteger();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw EReadError("Integer out of range");
  return static_cast<int>(value);
}

const std::string& TLayoutValue::AsString() const {
  if (kind_ != Kind::String) WrongKind("String");
  return text_;
}

const std::string& TLayoutValue::AsIdentifier() const {
  if (kind_ != Kind::Identifier) WrongKind("Identifier");
  return text_;
}

// Booleans have no kind of their own; they arrive as identifiers. The match is exact, so "true" in
// lower case is refused, as is the string 'True'.
bool TLayoutValue::AsBoolean() const {
  if (kind_ == Kind::Identifier && text_ == "True") return true;
  if (kind_ == Kind::Identifier && text_ == "False") return false;
  WrongKind("True or False");
}

const std::vector<std::string>& TLayoutValue::AsSet() const {
  if (kind_ != Kind::Set) WrongKind("Set");
  return set_;
}

const std::vector<std::byte>& TLayoutValue::AsBinary() const {
  if (kind_ != Kind::Binary) WrongKind("Binary data");
  return binary_;
}

const std::vector<TLayoutValue>& TLayoutValue::AsList() const {
  if (kind_ != Kind::List) WrongKind("List");
  return list_;
}

// An item that is not a string makes the whole call throw; no partial list is returned.
std::vector<std::string> TLayoutValue::AsStrings() const {
  std::vector<std::string> texts;
  for (const TLayoutValue& item : AsList()) texts.push_back(item.AsString());
  return texts;
}

// The method table is attached by SetMethods before a component reads the value. Without a table
// the lookup ends in the same error as an unknown name. The result refers into the table and is
// valid only as long as its entry.
const std::any& TLayoutValue::FindMethod() const {
  const std::string& name = AsIdentifier();
  if (methods_) {
    if (auto found = methods_->find(name); found != methods_->end()) return found->second;
  }
  throw EReadError("Method '" + name + "' not found");
}

// --- Class registry ----------------------------------------------------------

namespace {

struct ClassRegistry {
  std::mutex lock;
  // The form layer's own controls need no registration.
  std::map<std::string, TComponentFactory> factories{
      {"TLabel", ComponentFactoryOf<TLabel>()},     {"TButton", ComponentFactoryOf<TButton>()},
      {"TBitBtn", ComponentFactoryOf<TBitBtn>()},   {"TListBox", ComponentFactoryOf<TListBox>()},
      {"TComboBox", ComponentFactoryOf<TComboBox>()},
  };
};

// Built on first use, so registrations from other files' static objects work
// whatever order the program initialises them in.
ClassRegistry& Registry() {
  static ClassRegistry registry;
  return registry;
}

}  // namespace

void RegisterComponentFactory(const std::string& className, TComponentFactory factory) {
  ClassRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  // A second registration under the same name replaces the first, and this holds for the built-in
  // controls too.
  registry.factories[className] = std::move(factory);
}

// Returns a copy, so the caller runs the factory after the lock is released; a factory may then
// use the registry itself without blocking on the mutex. An unknown class gives an empty factory,
// which the caller must test.
TComponentFactory FindComponentFactory(const std::string& className) {
  ClassRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  auto found = registry.factories.find(className);
  return found == registry.factories.end() ? nullptr : found->second;
}

// --- Parser ------------------------------------------------------------------

namespace vcl {
namespace {

enum class Token { End, Identifier, Integer, String, Symbol };

// Splits the text into tokens, counting lines. Strings are read whole here:
// quoted pieces, #nnn character codes and pieces joined by '+' become one
// text, as the layout writes long or special texts.
class Lexer {
 public:
  // Reads the first token at once, so there is a current token from the start. The text is only
  // viewed, not copied, and must outlive the lexer.
  Lexer(std::string_view text, std::string_view source) : text_(text), source_(source) { Next(); }

  Token kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return token_; }
  long long integer() const noexcept { return integer_; }
  int line() const noexcept { return tokenLine_; }
  bool IsSymbol(char c) const noexcept { return kind_ == Token::Symbol && token_.size() == 1 && token_[0] == c; }
  bool IsWord(std::string_view word) const noexcept { return kind_ == Token::Identifier && token_ == word; }

  // Reports the line where the current token starts, so an unterminated string is reported where
  // it began. FailAt is for errors that belong to another line.
  [[noreturn]] void Fail(const std::string& message) const { FailAt(tokenLine_, message); }
  [[noreturn]] void FailAt(int line, const std::string& message) const {
    throw EReadError(LayoutMessage(source_, line, message));
  }

  void Expect(char symbol) {
    if (!IsSymbol(symbol)) Fail(std::string("Expected '") + symbol + "'");
    Next();
  }
  std::string ExpectIdentifier() {
    if (kind_ != Token::Identifier) Fail("Expected identifier");
    // Copied before Next, which clears token_.
    std::string name = token_;
    Next();
    return name;
  }

  // A run of hexadecimal digits up to '}', across lines; the '{' is current.
  std::vector<std::byte> ReadBinary() {
    // Works on characters, not tokens: digits such as 0A would be refused as a malformed number.
    // pos_ already stands just past the '{'.
    std::vector<std::byte> bytes;
    // The first digit of a pair, or -1 between pairs. For "4F" it holds 4, then 4 * 16 + 15 gives
    // the byte 79. Blanks may fall inside a pair.
    int high = -1;
    for (;;) {
      if (pos_ >= text_.size()) Fail("Expected '}'");
      char c = text_[pos_++];
      if (c == '}') break;
      if (c == '\n') ++line_;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      int digit = HexDigit(c);
      if (digit < 0) FailAt(line_, "Invalid binary value");
      if (high < 0) {
        high = digit;
      } else {
        bytes.push_back(static_cast<std::byte>(high * 16 + digit));
        high = -1;
      }
    }
    // An odd number of digits leaves half a byte over.
    if (high >= 0) FailAt(line_, "Invalid binary value");
    Next();
    return bytes;
  }

  void Next() {
    SkipBlanks();
    // Taken after the blanks, so it is the line the token starts on, even if the token itself runs
    // over several lines.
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
      // A sign belongs to the number only when a digit follows directly; otherwise it becomes a
      // symbol.
      ReadInteger();
    } else if (c == '$') {
      ReadHexInteger();
    } else if (c == '\'' || c == '#') {
      ReadString();
    } else {
      // Any other character passes as a symbol; the parser refuses those it has no use for.
      token_ = std::string(1, c);
      ++pos_;
      kind_ = Token::Symbol;
    }
  }

 private:
  static bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  void SkipBlanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') ++line_;
      else if (c != ' ' && c != '\t' && c != '\r') break;
      ++pos_;
    }
  }

  void ReadInteger() {
    const bool negative = text_[pos_] == '-';
    if (text_[pos_] == '-' || text_[pos_] == '+') ++pos_;
    unsigned long long value = 0;
    // The limit is 9223372036854775807 for either sign, so negating the value below cannot
    // overflow. With 922337203685477580 read so far, a final 7 still fits and an 8 is refused.
    constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
      const unsigned digit = static_cast<unsigned>(text_[pos_++] - '0');
      // Checked before it is added: past 2^64 the sum would wrap to a small number.
      if (value > (kMax - digit) / 10) Fail("Invalid number");
      value = value * 10 + digit;
    }
    // Without this, 12abc or 1.5 would be split into a number and a stray token.
    if (pos_ < text_.size() && (IsIdentStart(text_[pos_]) || text_[pos_] == '.')) Fail("Invalid number");
    integer_ = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    kind_ = Token::Integer;
  }

  void ReadHexInteger() {
    ++pos_;
    unsigned long long value = 0;
    // Counts the digits as written, leading zeros included, because the count chooses the width:
    // $FF000008 becomes -16777208, but $0FF000008 has nine digits and becomes 4278190088. A
    // seventeenth digit is refused.
    int digits = 0;
    for (int digit; pos_ < text_.size() && (digit = HexDigit(text_[pos_])) >= 0; ++pos_, ++digits) {
      value = value * 16 + static_cast<unsigned>(digit);
      if (digits >= 16) Fail("Invalid number");
    }
    if (digits == 0) Fail("Invalid number");
    // Stored colours and flags are 32-bit: $FF000008 is a negative int.
    integer_ = digits <= 8 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value))
                           : static_cast<long long>(value);
    kind_ = Token::Integer;
  }

  // Each pass appends one piece to token_, which Next has cleared. In 'It''s'#33 the doubled quote
  // gives one quote and #33 adds an exclamation mark, so the text is It's!
  void ReadString() {
    for (;;) {
      if (pos_ < text_.size() && text_[pos_] == '\'') {
        ++pos_;
        for (;;) {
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
        // Eight digits at most keep code below 100000000, so it cannot overflow even a 32-bit
        // unsigned long before the range check.
        while (pos_ < text_.size() && IsDigit(text_[pos_]) && digits < 8) {
          code = code * 10 + static_cast<unsigned>(text_[pos_++] - '0');
          ++digits;
        }
        if (digits == 0 || code > 0x10FFFF) Fail("Invalid character code");
        AppendUtf8(static_cast<char32_t>(code));
      } else if (JoinedByPlus()) {
        // pos_ now stands on a quote or '#', so the next pass is sure to read a piece.
        continue;
      } else {
        break;
      }
    }
    kind_ = Token::String;
  }

  // 'abc' + 'def', possibly across lines, continues the same text.
  bool JoinedByPlus() {
    // Looks ahead on a copy of the position and commits only when another piece follows the plus.
    // In a list holding 'a' +5 nothing is consumed, and +5 is read as the next number.
    std::size_t at = pos_;
    // Added to line_ only on success; otherwise SkipBlanks would count the same line breaks again.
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

  // Character codes are Unicode code points; #233 is U+00E9.
  void AppendUtf8(char32_t code) {
    if (code < 0x80) {
      token_ += static_cast<char>(code);
    } else if (code < 0x800) {
      // For #233, which is 0xE9, the two bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
      token_ += static_cast<char>(0xC0 | (code >> 6));
      token_ += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      token_ += static_cast<char>(0xE0 | (code >> 12));
      token_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      token_ += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      token_ += static_cast<char>(0xF0 | (code >> 18));
      token_ += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      token_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      token_ += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view text_;
  std::string_view source_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int tokenLine_ = 1;
  Token kind_ = Token::End;
  std::string token_;
  // Set only by number tokens and left over after them, so it means something only while kind_ is
  // Integer.
  long long integer_ = 0;
};

class Parser {
 public:
  Parser(std::string_view text, std::string_view source) : lex_(text, source) {}

  LayoutObject ParseDocument() {
    if (!lex_.IsWord("object")) lex_.Fail("Expected 'object'");
    LayoutObject root = ParseObject();
    if (lex_.kind() != Token::End) lex_.Fail("Text after the final 'end'");
    return root;
  }

 private:
  // The current token is "object".
  LayoutObject ParseObject() {
    LayoutObject object;
    // Kept from the opening "object", so a missing 'end' is reported at the object that lacks it
    // and not at the end of the text.
    object.line = lex_.line();
    lex_.Next();
    object.name = lex_.ExpectIdentifier();
    lex_.Expect(':');
    object.className = lex_.ExpectIdentifier();
    for (;;) {
      if (lex_.kind() == Token::End) lex_.FailAt(object.line, "Missing 'end' of " + object.name);
      if (lex_.IsWord("end")) break;
      // Nested objects recurse. Properties and children may be mixed in the text; each list keeps
      // its own order, but the order between the two is lost.
      if (lex_.IsWord("object")) object.children.push_back(ParseObject());
      else object.properties.push_back(ParseProperty());
    }
    lex_.Next();
    return object;
  }

  LayoutProperty ParseProperty() {
    const int line = lex_.line();
    std::string name = lex_.ExpectIdentifier();
    // A dotted name is joined into one, such as "Icon.Data", the form in which ReadProperty
    // compares it.
    while (lex_.IsSymbol('.')) {
      lex_.Next();
      name += '.' + lex_.ExpectIdentifier();
    }
    lex_.Expect('=');
    return {std::move(name), ParseValue(), line};
  }

  TLayoutValue ParseValue() {
    switch (lex_.kind()) {
      case Token::Integer: {
        auto value = TLayoutValue::Integer(lex_.integer());
        lex_.Next();
        return value;
      }
      case Token::String: {
        auto value = TLayoutValue::String(lex_.text());
        lex_.Next();
        return value;
      }
      case Token::Identifier: {
        // Taken as a value, an 'end' after a bare '=' would leave its object unclosed, and the
        // error would show up far from its cause.
        if (lex_.IsWord("end") || lex_.IsWord("object")) lex_.Fail("Invalid property value");
        auto value = TLayoutValue::Identifier(lex_.text());
        lex_.Next();
        return value;
      }
      case Token::Symbol:
        if (lex_.IsSymbol('[')) return ParseSet();
        // ReadBinary moves past the '}' itself, so no Next is needed here.
        if (lex_.IsSymbol('{')) return TLayoutValue::Binary(lex_.ReadBinary());
        if (lex_.IsSymbol('(')) return ParseList();
        break;
      case Token::End:
        break;
    }
    lex_.Fail("Invalid property value");
  }

  TLayoutValue ParseSet() {
    lex_.Next();
    std::vector<std::string> members;
    // An empty set is allowed, but a comma must be followed by another member.
    if (!lex_.IsSymbol(']')) {
      members.push_back(lex_.ExpectIdentifier());
      while (lex_.IsSymbol(',')) {
        lex_.Next();
        members.push_back(lex_.ExpectIdentifier());
      }
    }
    lex_.Expect(']');
    return TLayoutValue::Set(std::move(members));
  }

  TLayoutValue ParseList() {
    const int line = lex_.line();
    lex_.Next();
    std::vector<TLayoutValue> items;
    // Items follow each other without commas, may differ in kind and may be lists themselves. A
    // comma reaches ParseValue and is refused.
    while (!lex_.IsSymbol(')')) {
      if (lex_.kind() == Token::End) lex_.FailAt(line, "Expected ')'");
      items.push_back(ParseValue());
    }
    lex_.Next();
    return TLayoutValue::List(std::move(items));
  }

  Lexer lex_;
};

}  // namespace

// Shared by the lexer and the form's layout reader, so both report alike, for example "Main(12):
// Expected '='".
std::string LayoutMessage(std::string_view source, int line, const std::string& message) {
  return std::string(source) + "(" + std::to_string(line) + "): " + message;
}

LayoutObject ParseLayout(std::string_view text, std::string_view source) {
  return Parser(text, source).ParseDocument();
}

}  // namespace vcl
