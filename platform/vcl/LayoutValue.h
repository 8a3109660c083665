// SPDX-License-Identifier: MIT
#pragma once
// One value of a stored layout: an integer, a string, an identifier, a set
// of identifiers, binary data or a list, and the typed reading of it that
// the properties' setters use.

#include <any>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/vcl/ReadError.h"

// One stored property value.
class TLayoutValue {
 public:
  enum class Kind { Integer, String, Identifier, Set, Binary, List };
  // A form's published methods by name, each held as its event's std::function type.
  using MethodTable = std::map<std::string, std::any>;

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

  // An event binding: the identifier names a published method of the form
  // being read, whose handler must be of the event's type Handler.
  template <class Handler>
  Handler AsMethod() const {
    const std::any& method = FindMethod();
    if (const Handler* handler = std::any_cast<Handler>(&method)) return *handler;
    throw EReadError("Method '" + AsIdentifier() + "' does not fit the event");
  }

  // Set by the reader so that AsMethod can find the form's methods.
  void SetMethods(const MethodTable* methods) noexcept { methods_ = methods; }

 private:
  explicit TLayoutValue(Kind kind) : kind_(kind) {}
  const std::any& FindMethod() const;
  [[noreturn]] void WrongKind(const char* expected) const;

  Kind kind_;
  long long integer_ = 0;
  std::string text_;  // a string's text or an identifier's name
  std::vector<std::string> set_;
  std::vector<std::byte> binary_;
  std::vector<TLayoutValue> list_;
  const MethodTable* methods_ = nullptr;
};
