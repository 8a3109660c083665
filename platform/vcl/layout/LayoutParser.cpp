// SPDX-License-Identifier: MIT
#include "platform/vcl/layout/LayoutParser.h"

#include <utility>

#include "platform/vcl/layout/LayoutLexer.h"

namespace vcl {
namespace {

// Recursive descent over the lexer's current token, without backtracking. Each method starts with
// its first token current and leaves the token after its construct current, so the methods can
// follow one another freely. Objects nest through ParseObject and lists through ParseValue; the
// first error ends the parse by exception.
class Parser {
 public:
  Parser(std::string_view text, std::string_view source) : lex_(text, source) {}

  LayoutObject ParseDocument() {
    if (!lex_.IsWord("object")) lex_.Fail("Expected 'object'");
    LayoutObject root = ParseObject();
    if (lex_.Kind() != Token::End) lex_.Fail("Text after the final 'end'");
    return root;
  }

 private:
  // The current token is "object".
  LayoutObject ParseObject() {
    LayoutObject object;
    object.line = lex_.Line();
    lex_.Next();
    object.name = lex_.ExpectIdentifier();
    lex_.Expect(':');
    object.className = lex_.ExpectIdentifier();
    for (;;) {
      // Names the line where the unclosed object starts, as the end of the text would tell little.
      if (lex_.Kind() == Token::End) lex_.FailAt(object.line, "Missing 'end' of " + object.name);
      // "end" and "object" are ordinary identifiers to the lexer, so both are tested before a
      // property name is assumed.
      if (lex_.IsWord("end")) break;
      if (lex_.IsWord("object"))
        object.children.push_back(ParseObject());
      else
        object.properties.push_back(ParseProperty());
    }
    lex_.Next();
    return object;
  }

  LayoutProperty ParseProperty() {
    // Kept before the name is read, since the value may end lines further down.
    const int line = lex_.Line();
    std::string name = lex_.ExpectIdentifier();
    while (lex_.IsSymbol('.')) {
      lex_.Next();
      name += '.' + lex_.ExpectIdentifier();
    }
    lex_.Expect('=');
    return {std::move(name), ParseValue(), line};
  }

  TLayoutValue ParseValue() {
    switch (lex_.Kind()) {
      case Token::Integer: {
        auto value = TLayoutValue::Integer(lex_.Integer());
        lex_.Next();
        return value;
      }
      case Token::String: {
        auto value = TLayoutValue::String(lex_.Text());
        lex_.Next();
        return value;
      }
      case Token::Identifier: {
        // Without this, "Caption = end" would take the object's own end as its value.
        if (lex_.IsWord("end") || lex_.IsWord("object")) lex_.Fail("Invalid property value");
        auto value = TLayoutValue::Identifier(lex_.Text());
        lex_.Next();
        return value;
      }
      case Token::Symbol:
        if (lex_.IsSymbol('[')) return ParseSet();
        // ReadBinary moves past the '}' itself, so no Next follows.
        if (lex_.IsSymbol('{')) return TLayoutValue::Binary(lex_.ReadBinary());
        if (lex_.IsSymbol('(')) return ParseList();
        break;
      case Token::End: break;
    }
    lex_.Fail("Invalid property value");
  }

  TLayoutValue ParseSet() {
    lex_.Next();
    std::vector<std::string> members;
    // "[]" is an empty set; after a comma another identifier must come.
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
    const int line = lex_.Line();
    lex_.Next();
    std::vector<TLayoutValue> items;
    // Items stand side by side without commas: (1 'a' (2)) holds three, the last a list of its
    // own.
    while (!lex_.IsSymbol(')')) {
      if (lex_.Kind() == Token::End) lex_.FailAt(line, "Expected ')'");
      items.push_back(ParseValue());
    }
    lex_.Next();
    return TLayoutValue::List(std::move(items));
  }

  LayoutLexer lex_;
};

}  // namespace

// The parser lasts for one call; its lexer already holds the first token when ParseDocument
// starts.
LayoutObject ParseLayout(std::string_view text, std::string_view source) {
  return Parser(text, source).ParseDocument();
}

}  // namespace vcl
