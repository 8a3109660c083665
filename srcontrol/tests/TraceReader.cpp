// SPDX-License-Identifier: MIT
#include "srcontrol/tests/TraceReader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/com/Bstr.h"

namespace quorvane::sr::testing {
namespace {

// Parses one line of JSON by recursive descent and loads whole trace files for the tests. Value
// looks at the next character and hands over to the object, array, string, word or number branch,
// and arrays and objects call back into Value for what they contain. All of them share one
// position in the text, which never moves back. A failure comes up through the callers as nullopt
// without restoring the position, so a Parser serves for a single Document call.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  std::optional<Json> Document() {
    auto value = Value();
    Space();
    // Text left over after the value is an error, so "{} {}" on one line is refused.
    if (!value || i_ != s_.size()) return std::nullopt;
    return value;
  }

 private:
  // Line breaks are not skipped: the texts come from getline, which has already taken the newline
  // away.
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // Skips blanks first and leaves them skipped even when the character does not match.
  bool Eat(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Skips no blanks, which the second half of a surrogate pair relies on: its escape must follow
  // at once.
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
    // strtod leaves end at start when it finds no number, which also catches stray characters such
    // as the ']' in "[1,]".
    if (end == start) return std::nullopt;
    i_ += static_cast<std::size_t>(end - start);
    return Json{number};
  }

  // A JSON string (RFC 8259): UTF-8 throughout, its escapes decoded,
  // surrogates only in pairs.
  std::optional<std::string> String() {
    if (!Eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      const auto u = static_cast<unsigned char>(s_[i_]);
      // Control characters must be escaped in JSON, so a raw one is refused.
      if (u < 0x20) return std::nullopt;
      if (u >= 0x80) {
        const com::Utf8Sequence sequence = com::DecodeUtf8(std::string_view(s_).substr(i_));
        if (!sequence.valid) return std::nullopt;
        out.append(s_, i_, sequence.length);
        i_ += sequence.length;
        continue;
      }
      ++i_;
      if (u != '\\') {
        out += static_cast<char>(u);
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      const char e = s_[i_++];
      if (e == 'u') {
        auto code = Hex4();
        // A low surrogate cannot come first.
        if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return std::nullopt;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
          if (!Word("\\u")) return std::nullopt;
          const auto low = Hex4();
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          // Joins the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        com::AppendUtf8(out, *code);
        continue;
      }
      switch (e) {
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return std::nullopt;
      }
    }
    // The loop also ends when the text does; without a closing quote the string is incomplete.
    if (i_ >= s_.size()) return std::nullopt;
    ++i_;
    return out;
  }

  std::optional<char32_t> Hex4() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    char32_t code = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      // Setting bit 0x20 turns a capital into its small letter, so 'B' and 'b' both give 11.
      code = code * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return code;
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
      // A repeated key is refused; the map could hold one of the two values at most.
      if (!value || fields.count(*key)) return std::nullopt;
      fields.emplace(*key, std::move(*value));
    } while (Eat(','));
    if (!Eat('}')) return std::nullopt;
    return Json{fields};
  }

  // A reference, so the text must outlive the parser; Json::Parse uses the parser within one
  // expression.
  const std::string& s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<Json> Json::Parse(const std::string& text) { return Parser(text).Document(); }

// A file that cannot be opened gives an empty vector and no failure of its own, so callers that
// need lines must check for them.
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
