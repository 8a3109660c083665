// SPDX-License-Identifier: MIT
#include "acquisition/text/SampleText.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace {

constexpr std::size_t kPadTo = 8;
constexpr std::size_t kCutAfter = 10;

// Every single is m * 2^e with m below 2^24, so its magnitude is exact in
// integers: with a fraction (e < 0) the thousandths m * 1000 / 2^-e fit 64
// bits, and a whole single fits 128 bits, up to the largest. Nothing goes
// through printf or a floating-point rounding, and the locale plays no part.
__extension__ typedef unsigned __int128 Wide;

// Decimal digits of value, most significant first, written backwards from end.
char* WriteDigits(Wide value, char* end) {
  do {
    *--end = static_cast<char>('0' + static_cast<unsigned>(value % 10));
    value /= 10;
  } while (value != 0);
  return end;
}

std::string PadAndCut(std::string_view text) {
  std::string out;
  if (text.size() < kPadTo) out.assign(kPadTo - text.size(), ' ');
  out.append(text.substr(0, kCutAfter - out.size()));
  return out;
}

// The single nearest to x, ties to even, as the hardware rounds; done by hand
// for magnitudes past the largest single, where a plain conversion is undefined.
float ToSingle(double x) {
  constexpr double kOverflowsAt = static_cast<double>(FLT_MAX) + 0x1p103;  // half an ulp above
  if (std::isfinite(x) && std::fabs(x) > FLT_MAX) {
    const float limit = std::fabs(x) >= kOverflowsAt ? INFINITY : FLT_MAX;
    return std::signbit(x) ? -limit : limit;
  }
  return static_cast<float>(x);
}

// From 2^120 up: two significant digits, rounded half up, and a four-digit
// exponent, " 3.4E+0038".
std::string ExponentText(Wide magnitude, bool negative) {
  char digits[40];
  char* const end = digits + sizeof digits;
  const char* first = WriteDigits(magnitude, end);
  int exponent = static_cast<int>(end - first) - 1;
  int leading = (first[0] - '0') * 10 + (first[1] - '0');
  if (first[2] >= '5' && ++leading == 100) {
    leading = 10;
    ++exponent;
  }
  const char text[] = {negative ? '-' : ' ',
                       static_cast<char>('0' + leading / 10),
                       '.',
                       static_cast<char>('0' + leading % 10),
                       'E',
                       '+',
                       static_cast<char>('0' + exponent / 1000),
                       static_cast<char>('0' + exponent / 100 % 10),
                       static_cast<char>('0' + exponent / 10 % 10),
                       static_cast<char>('0' + exponent % 10)};
  return std::string(text, sizeof text);
}

}  // namespace

std::string FormatSampleText(double x) {
  const float value = ToSingle(x);
  if (std::isnan(value)) return PadAndCut("Nan");
  const bool negative = std::signbit(value);
  if (std::isinf(value)) return PadAndCut(negative ? "-Inf" : "+Inf");

  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  std::uint64_t mantissa = bits & 0x7FFFFF;
  int exponent = -149;  // subnormals: no hidden bit
  if (biased != 0) {
    mantissa |= 0x800000;
    exponent = biased - 150;
  }
  if (exponent >= 120 - 23) return ExponentText(static_cast<Wide>(mantissa) << exponent, negative);

  // The magnitude as a whole part and thousandths, a fourth decimal of 5 or
  // more rounding up: of the exact value m * 1000 / 2^k that is the bit just
  // below the point. A whole single has no fraction.
  Wide whole = 0;
  unsigned fraction = 0;
  if (exponent >= 0) {
    whole = static_cast<Wide>(mantissa) << exponent;
  } else {
    const int shift = -exponent;
    const std::uint64_t scaled = mantissa * 1000;  // below 2^34
    const bool roundUp = shift <= 64 && ((scaled >> (shift - 1)) & 1) != 0;
    const std::uint64_t thousandths = (shift < 64 ? scaled >> shift : 0) + (roundUp ? 1 : 0);
    whole = thousandths / 1000;
    fraction = static_cast<unsigned>(thousandths % 1000);
  }

  // Sign, whole part, point, three decimals: at most 1 + 36 + 4 characters.
  char buffer[48];
  char* const end = buffer + sizeof buffer;
  char* first = end;
  for (int i = 0; i < 3; ++i, fraction /= 10) *--first = static_cast<char>('0' + fraction % 10);
  *--first = '.';
  first = WriteDigits(whole, first);
  if (negative) *--first = '-';
  return PadAndCut({first, static_cast<std::size_t>(end - first)});
}
