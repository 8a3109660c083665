// SPDX-License-Identifier: MIT
#include "acquisition/text/DigitalText.h"

#include <charconv>

namespace {
constexpr std::size_t kMaxChars = 4;
}

std::string FormatDigitalValue(std::int32_t value) {
  char digits[16];  // "-2147483648" is the longest
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // cannot fail: the buffer holds every 32-bit value
  std::string text(digits, end);
  if (text.size() > kMaxChars) text.resize(kMaxChars);
  return text;
}
