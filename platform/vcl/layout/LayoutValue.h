// SPDX-License-Identifier: MIT
#pragma once
// One value of a stored layout: an integer, a string, an identifier, a set
// of identifiers, binary data or a list, and the typed reading of it that
// the properties' setters use. Values are plain data: an event's value names
// a method, which the reader looks up in the form's TMethodTable.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/vcl/layout/ReadError.h"

// One stored property value.
class TLayoutValue {
 public:
  enum class Kind { Integer, String, Identifier, Set, Binary, List };

  static TLayoutValue Integer(long long value);
  static TLayoutValue String(std::string text);
  static TLayoutValue Identifier(std::string name);
  static TLayoutValue Set(std::vector<std::string> members);
  static TLayoutValue Binary(std::vector<std::byte> bytes);
  static TLayoutValue List(std::vector<TLayoutValue> items);

  Kind GetKind() const noexcept { return kind_; }

  // Each accessor throws EReadError when the value is of another kind.
  long long AsInteger() const;
  int AsInt() const;  // also when it does not fit an int
  const std::string& AsString() const;
  const std::string& AsIdentifier() const;
  bool AsBoolean() const;  // the identifiers True and False
  const std::vector<std::string>& AsSet() const;
  const std::vector<std::byte>& AsBinary() const;
  const std::vector<TLayoutValue>& AsList() const;
  std::vector<std::string> AsStrings() const;  // a list of strings: Items.Strings = ( 'a' 'b' )

 private:
  explicit TLayoutValue(Kind kind) : kind_(kind) {}
  [[noreturn]] void WrongKind(const char* expected) const;

  Kind kind_;
  long long integer_ = 0;
  std::string text_;  // a string's text or an identifier's name
  std::vector<std::string> set_;
  std::vector<std::byte> binary_;
  std::vector<TLayoutValue> list_;
};
