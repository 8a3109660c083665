// SPDX-License-Identifier: MIT
#pragma once
// Reads a request trace back: each line parsed as JSON, strictly (UTF-8
// throughout, every escape well-formed), so a line that is not valid JSON
// fails the test that reads it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvane::sr::testing {

struct Json {
  using Array = std::vector<Json>;
  using Object = std::map<std::string, Json>;
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;

  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(value); }
  double Number() const { return std::get<double>(value); }
  long long Integer() const { return static_cast<long long>(Number()); }
  const std::string& Text() const { return std::get<std::string>(value); }
  bool Bool() const { return std::get<bool>(value); }
  const Array& Items() const { return std::get<Array>(value); }
  const Object& Fields() const { return std::get<Object>(value); }
  bool Has(const std::string& key) const { return Fields().count(key) > 0; }
  const Json& operator[](const std::string& key) const { return Fields().at(key); }
  const Json& operator[](std::size_t i) const { return Items().at(i); }

  // nullopt when text is not exactly one JSON value.
  static std::optional<Json> Parse(const std::string& text);
};

// Every line of the file, parsed; a line that does not parse fails the test.
std::vector<Json> ReadTrace(const std::string& path);

}  // namespace quorvane::sr::testing
