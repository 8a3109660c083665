// SPDX-License-Identifier: MIT
#include "platform/vcl/layout/LayoutValue.h"

#include <limits>

// Builds each kind of layout value through a named factory and reads it back through accessors
// that check the kind first. A factory sets the kind and fills the one member that kind uses,
// leaving the others at their defaults. An accessor asked for another kind ends in WrongKind,
// which throws, so a caller gets no default in place of a value. String and Identifier share
// text_, and only the kind tells them apart.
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

void TLayoutValue::WrongKind(const char* expected) const { throw EReadError(std::string(expected) + " expected"); }

long long TLayoutValue::AsInteger() const {
  if (kind_ != Kind::Integer) WrongKind("Integer");
  return integer_;
}

int TLayoutValue::AsInt() const {
  long long value = AsInteger();
  // Compared as long long, before the cast: with a 32-bit int, 2147483648 throws here instead of
  // being narrowed to another number.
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

bool TLayoutValue::AsBoolean() const {
  // Case counts, and so does the kind: the identifier true and the string 'True' both end in
  // WrongKind.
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

std::vector<std::string> TLayoutValue::AsStrings() const {
  std::vector<std::string> texts;
  // The first item that is not a string throws, so no partial list is returned; an empty list
  // gives an empty vector.
  for (const TLayoutValue& item : AsList()) texts.push_back(item.AsString());
  return texts;
}
