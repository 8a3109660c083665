// SPDX-License-Identifier: MIT
#pragma once
// Reads the fuzzer's bytes as a stream of small decisions. Past the end every
// read gives zero, so any input, however short, decodes to something.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const noexcept { return pos_ >= size_; }
  std::size_t Left() const noexcept { return Empty() ? 0 : size_ - pos_; }

  std::uint8_t Byte() noexcept { return Empty() ? 0 : data_[pos_++]; }
  // Little-endian; each byte read in its own statement, as operands of one
  // expression are read in no fixed order.
  std::uint16_t U16() noexcept {
    const unsigned low = Byte();
    const unsigned high = Byte();
    return static_cast<std::uint16_t>(low | high << 8);
  }
  std::uint32_t U32() noexcept {
    const std::uint32_t low = U16();
    const std::uint32_t high = U16();
    return low | high << 16;
  }
  std::int16_t I16() noexcept { return static_cast<std::int16_t>(U16()); }
  std::int32_t I32() noexcept { return static_cast<std::int32_t>(U32()); }
  float F32() noexcept {
    const std::uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // One of count choices (count > 0).
  unsigned Pick(unsigned count) noexcept { return Byte() % count; }

  // A text of up to maxLength UTF-16 units: a length byte, then two bytes
  // per unit, so lone surrogates and NULs come up as often as letters.
  std::u16string Text(std::size_t maxLength = 40) {
    const std::size_t length = Byte() % (maxLength + 1);
    std::u16string text;
    for (std::size_t i = 0; i < length && !Empty(); ++i) text.push_back(static_cast<char16_t>(U16()));
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A broken rule: says which, then aborts so that the fuzzer keeps the input.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "FUZZ FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Require(bool holds, const std::string& what) {
  if (!holds) Fail(what);
}

}  // namespace fuzz
