// SPDX-License-Identifier: MIT
#include "srcontrol/tests/TraceReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quorvane::sr::testing {
namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  std::optional<Json> Document() {
    auto value = Value();
    Space();
    if (!value || i_ != s_.size()) return std::nullopt;
    return value;
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool Eat(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }

  std::optional<Json> Value() {
    Space();
    if (i_ >= s_.size()) return std::nullopt;
    const char c = s_[i_];
    if (c == '{') return ObjectValue();
    if (c == '[') return ArrayValue();
    if (c == '"') {
      auto text = String();
      if (!text) return std::nullopt;
      return Json{*text};
    }
    if (Word("null")) return Json{nullptr};
    if (Word("true")) return Json{true};
    if (Word("false")) return Json{false};
    const char* start = s_.c_str() + i_;
    char* end = nullptr;
    const double number = std::strtod(start, &end);
    if (end == start) return std::nullopt;
    i_ += static_cast<std::size_t>(end - start);
    return Json{number};
  }

  std::optional<std::string> String() {
    if (!Eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c == '\\') {
        if (i_ >= s_.size()) return std::nullopt;
        const char e = s_[i_++];
        if (e == 'u') {
          if (i_ + 4 > s_.size()) return std::nullopt;
          const long code = std::strtol(s_.substr(i_, 4).c_str(), nullptr, 16);
          i_ += 4;
          if (code >= 0x80) return std::nullopt;  // the trace escapes control characters only
          c = static_cast<char>(code);
        } else if (e == '"' || e == '\\' || e == '/') {
          c = e;
        } else {
          return std::nullopt;
        }
      }
      out += c;
    }
    if (i_ >= s_.size()) return std::nullopt;
    ++i_;
    return out;
  }

  std::optional<Json> ArrayValue() {
    Eat('[');
    Json::Array items;
    if (Eat(']')) return Json{items};
    do {
      auto item = Value();
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
    } while (Eat(','));
    if (!Eat(']')) return std::nullopt;
    return Json{items};
  }

  std::optional<Json> ObjectValue() {
    Eat('{');
    Json::Object fields;
    if (Eat('}')) return Json{fields};
    do {
      Space();
      auto key = String();
      if (!key || !Eat(':')) return std::nullopt;
      auto value = Value();
      if (!value || fields.count(*key)) return std::nullopt;
      fields.emplace(*key, std::move(*value));
    } while (Eat(','));
    if (!Eat('}')) return std::nullopt;
    return Json{fields};
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<Json> Json::Parse(const std::string& text) { return Parser(text).Document(); }

std::vector<Json> ReadTrace(const std::string& path) {
  std::vector<Json> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto json = Json::Parse(line);
    EXPECT_TRUE(json && std::holds_alternative<Json::Object>(json->value)) << "not a JSON object: " << line;
    if (json) lines.push_back(std::move(*json));
  }
  return lines;
}

}  // namespace quorvane::sr::testing
