// SPDX-License-Identifier: MIT
// The stored-layout reader's parse stage: the text into a tree of objects and
// values, no widgets made. Any text either parses or raises EReadError naming
// a line of it; a tree that parses is written out again by a writer of this
// harness and must read back the same. Inputs starting with a NUL byte are a
// number literal instead, checked against the standard library's reading.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/ByteReader.h"
#include "platform/vcl/layout/LayoutParser.h"

namespace {

using vcl::LayoutObject;
using Kind = TLayoutValue::Kind;

constexpr std::string_view kSource = "fuzz";

// --- Writer ------------------------------------------------------------------

void WriteString(std::string& out, const std::string& text) {
  if (text.empty()) {
    out += "''";
    return;
  }
  // Line breaks cannot stand inside quotes; they go as character codes.
  bool quoted = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      if (quoted) out += '\'';
      quoted = false;
      out += c == '\n' ? "#10" : "#13";
      continue;
    }
    if (!quoted) out += '\'';
    quoted = true;
    out += c;
    if (c == '\'') out += '\'';
  }
  if (quoted) out += '\'';
}

void WriteValue(std::string& out, const TLayoutValue& value) {
  switch (value.GetKind()) {
    case Kind::Integer:
      // The most negative number has no decimal form the reader takes.
      if (value.AsInteger() == std::numeric_limits<long long>::min())
        out += "$8000000000000000";
      else
        out += std::to_string(value.AsInteger());
      break;
    case Kind::String: WriteString(out, value.AsString()); break;
    case Kind::Identifier: out += value.AsIdentifier(); break;
    case Kind::Set: {
      out += '[';
      const char* comma = "";
      for (const std::string& member : value.AsSet()) out += std::exchange(comma, ", ") + member;
      out += ']';
      break;
    }
    case Kind::Binary: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '{';
      for (const std::byte b : value.AsBinary()) {
        out += kHex[std::to_integer<unsigned>(b) >> 4];
        out += kHex[std::to_integer<unsigned>(b) & 0xF];
      }
      out += '}';
      break;
    }
    case Kind::List:
      out += "(\n";
      for (const TLayoutValue& item : value.AsList()) {
        WriteValue(out, item);
        out += '\n';
      }
      out += ')';
      break;
  }
}

void WriteObject(std::string& out, const LayoutObject& object) {
  out += "object " + object.name + ": " + object.className + "\n";
  for (const auto& property : object.properties) {
    out += property.name + " = ";
    WriteValue(out, property.value);
    out += '\n';
  }
  for (const LayoutObject& child : object.children) WriteObject(out, child);
  out += "end\n";
}

// --- Comparison --------------------------------------------------------------

bool SameValue(const TLayoutValue& a, const TLayoutValue& b) {
  if (a.GetKind() != b.GetKind()) return false;
  switch (a.GetKind()) {
    case Kind::Integer: return a.AsInteger() == b.AsInteger();
    case Kind::String: return a.AsString() == b.AsString();
    case Kind::Identifier: return a.AsIdentifier() == b.AsIdentifier();
    case Kind::Set: return a.AsSet() == b.AsSet();
    case Kind::Binary: return a.AsBinary() == b.AsBinary();
    case Kind::List: {
      const auto& x = a.AsList();
      const auto& y = b.AsList();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!SameValue(x[i], y[i])) return false;
      return true;
    }
  }
  return false;
}

bool SameObject(const LayoutObject& a, const LayoutObject& b) {
  if (a.name != b.name || a.className != b.className || a.properties.size() != b.properties.size() ||
      a.children.size() != b.children.size())
    return false;
  for (std::size_t i = 0; i < a.properties.size(); ++i)
    if (a.properties[i].name != b.properties[i].name || !SameValue(a.properties[i].value, b.properties[i].value))
      return false;
  for (std::size_t i = 0; i < a.children.size(); ++i)
    if (!SameObject(a.children[i], b.children[i])) return false;
  return true;
}

// --- Checks ------------------------------------------------------------------

// A layout error names this source and a line that the text has.
void CheckMessage(const EReadError& error, std::string_view text) {
  const std::string_view message = error.what();
  const std::string prefix = std::string(kSource) + "(";
  fuzz::Require(message.substr(0, prefix.size()) == prefix, "error without its source: " + std::string(message));
  int line = 0;
  const char* begin = message.data() + prefix.size();
  const auto [end, ec] = std::from_chars(begin, message.data() + message.size(), line);
  fuzz::Require(ec == std::errc() && std::string_view(end, 3) == "): ", "malformed error: " + std::string(message));
  const long lines = 1 + static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  fuzz::Require(line >= 1 && line <= lines, "error names line " + std::to_string(line) + " of " +
                                                std::to_string(lines) + ": " + std::string(message));
}

// The accessors of every kind answer or raise EReadError, nothing else.
void TouchValue(const TLayoutValue& value) {
  try {
    (void)value.AsInt();
  } catch (const EReadError&) {
  }
  try {
    (void)value.AsBoolean();
  } catch (const EReadError&) {
  }
  try {
    (void)value.AsStrings();
  } catch (const EReadError&) {
  }
  if (value.GetKind() == Kind::List)
    for (const TLayoutValue& item : value.AsList()) TouchValue(item);
}

void TouchObject(const LayoutObject& object) {
  for (const auto& property : object.properties) TouchValue(property.value);
  for (const LayoutObject& child : object.children) TouchObject(child);
}

void CheckLayout(std::string_view text) {
  std::optional<LayoutObject> tree;
  try {
    tree = vcl::ParseLayout(text, kSource);
  } catch (const EReadError& error) {
    CheckMessage(error, text);
    return;
  }
  TouchObject(*tree);
  std::string written;
  WriteObject(written, *tree);
  try {
    const LayoutObject again = vcl::ParseLayout(written, kSource);
    fuzz::Require(SameObject(*tree, again), "the layout reads back otherwise:\n" + written);
  } catch (const EReadError& error) {
    fuzz::Fail("the layout written back does not read: " + std::string(error.what()) + "\n" + written);
  }
}

// A number literal of the reader's two forms, from the bytes: decimal with
// an optional sign, or $ and hexadecimal digits.
void CheckNumber(fuzz::ByteReader& in) {
  const bool hex = in.Byte() & 1;
  std::string literal;
  if (hex) {
    literal = "$";
    for (unsigned n = 1 + in.Pick(20); n-- > 0;) literal += "0123456789ABCDEFabcdef"[in.Pick(22)];
  } else {
    literal = std::string(1, "+- "[in.Pick(3)]);
    if (literal == " ") literal.clear();
    for (unsigned n = 1 + in.Pick(24); n-- > 0;) literal += static_cast<char>('0' + in.Pick(10));
  }

  std::optional<long long> expected;  // nothing: the reader must refuse it
  bool eitherWay = false;             // the most negative number may be refused
  if (hex) {
    const std::string digits = literal.substr(1);
    std::uint64_t value = 0;
    if (digits.size() <= 16 &&
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16).ec == std::errc())
      // Up to eight digits are a 32-bit pattern, as colours and flags are stored.
      expected = digits.size() <= 8 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value))
                                    : static_cast<long long>(value);
  } else {
    const std::string digits = literal[0] == '+' ? literal.substr(1) : literal;
    long long value = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc()) {
      expected = value;
      eitherWay = value == std::numeric_limits<long long>::min();
    }
  }

  const std::string text = "object a: b\n  v = " + literal + "\nend\n";
  try {
    const LayoutObject tree = vcl::ParseLayout(text, kSource);
    const long long got = tree.properties.at(0).value.AsInteger();
    fuzz::Require(expected.has_value(), literal + " read as " + std::to_string(got) + ", expected an error");
    fuzz::Require(got == *expected,
                  literal + " read as " + std::to_string(got) + ", expected " + std::to_string(*expected));
  } catch (const EReadError& error) {
    CheckMessage(error, text);
    fuzz::Require(!expected || eitherWay, literal + " refused: " + error.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == 0) {
    fuzz::ByteReader in(data + 1, size - 1);
    CheckNumber(in);
    return 0;
  }
  CheckLayout(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
