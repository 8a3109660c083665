// SPDX-License-Identifier: MIT
// The digital value's text against a reference built from the rules: the
// magnitude's digits by repeated division, a minus for a negative value,
// then the cut after four characters.

#include <cstdint>
#include <string>

#include "acquisition/text/DigitalText.h"
#include "fuzz/ByteReader.h"

namespace {

std::string ReferenceText(std::int32_t value) {
  // The magnitude in 64 bits: -2147483648 has one too large for 32.
  std::int64_t magnitude = value;
  const bool negative = magnitude < 0;
  if (negative) magnitude = -magnitude;
  std::string reversed;
  do {
    reversed.push_back(static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude);
  if (negative) reversed.push_back('-');
  return std::string(reversed.rbegin(), reversed.rend()).substr(0, 4);
}

void CheckReference() {
  struct Case {
    std::int32_t value;
    const char* text;
  };
  const Case cases[] = {{0, "0"},        {7, "7"},   {255, "255"},   {9999, "9999"},  {12345, "1234"},
                        {65535, "6553"}, {-5, "-5"}, {-999, "-999"}, {-1234, "-123"}, {INT32_MIN, "-214"}};
  for (const Case& c : cases)
    fuzz::Require(ReferenceText(c.value) == c.text, "the reference misreads " + std::to_string(c.value));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CheckReference();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  const std::int32_t value = in.I32();
  const std::string got = FormatDigitalValue(value);
  const std::string want = ReferenceText(value);
  fuzz::Require(got == want, std::to_string(value) + ": '" + got + "', expected '" + want + "'");
  return 0;
}
