// SPDX-License-Identifier: MIT
#pragma once
// The JSON that the benches inside the kernel leave for bench/run to read:
// objects, arrays, numbers, booleans and strings, written in order.

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace bench {

// Builds JSON text in memory through chained calls, with a single flag, fresh_, deciding where
// commas go. Opening a bracket or writing a key sets it, so the next item gets no comma; a value
// or a closing bracket clears it. The caller must pair brackets and alternate keys and values, as
// nothing checks them.
class JsonWriter {
 public:
  JsonWriter& Key(const char* key) {
    Separate();
    // Keys go out as they are, unlike string values, so they must contain nothing that needs
    // escaping.
    out_ << '"' << key << "\":";
    fresh_ = true;
    return *this;
  }
  JsonWriter& Value(double v) {
    Separate();
    out_ << v;
    return *this;
  }
  JsonWriter& Value(std::uint64_t v) {
    Separate();
    out_ << v;
    return *this;
  }
  JsonWriter& Value(long long v) {
    Separate();
    out_ << v;
    return *this;
  }
  JsonWriter& Value(bool v) {
    Separate();
    out_ << (v ? "true" : "false");
    return *this;
  }
  JsonWriter& Value(const std::string& v) {
    Separate();
    out_ << '"';
    for (const char c : v) {
      if (c == '"' || c == '\\')
        out_ << '\\' << c;
      else if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out_ << escaped;
      } else {
        out_ << c;
      }
    }
    out_ << '"';
    return *this;
  }
  JsonWriter& Open(char bracket) {
    Separate();
    out_ << bracket;
    fresh_ = true;
    return *this;
  }
  JsonWriter& Close(char bracket) {
    // No separator here: a comma before a closing bracket would be invalid JSON.
    out_ << bracket;
    fresh_ = false;
    return *this;
  }
  std::string str() const { return out_.str(); }

 private:
  void Separate() {
    if (!fresh_) out_ << ',';
    fresh_ = false;
  }
  std::ostringstream out_;
  bool fresh_ = true;
};

}  // namespace bench
