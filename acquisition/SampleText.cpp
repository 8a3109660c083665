#include "acquisition/SampleText.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t kPadTo = 8;
constexpr std::size_t kCutAfter = 10;
constexpr int kDecimals = 3;

// A non-negative number held exactly as decimal digits (least significant
// first) scaled by 10^-scale. Every finite single has a finite decimal
// expansion, at most a hundred-odd digits, so plain digit arithmetic is
// exact and quick enough, and owes nothing to printf's rounding or the locale.
struct ExactDecimal {
  std::vector<std::uint8_t> digits;
  int scale = 0;

  void MultiplyBy(unsigned factor) {
    unsigned carry = 0;
    for (auto& d : digits) {
      unsigned v = d * factor + carry;
      d = static_cast<std::uint8_t>(v % 10);
      carry = v / 10;
    }
    for (; carry; carry /= 10) digits.push_back(static_cast<std::uint8_t>(carry % 10));
  }
};

ExactDecimal ExpandMagnitude(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  std::uint32_t mantissa = bits & 0x7FFFFF;
  int exponent = -149;  // subnormals: no hidden bit
  if (biased != 0) {
    mantissa |= 0x800000;
    exponent = biased - 150;
  }
  ExactDecimal out;
  for (std::uint32_t m = mantissa; m; m /= 10) out.digits.push_back(static_cast<std::uint8_t>(m % 10));
  if (out.digits.empty()) out.digits.push_back(0);
  // m * 2^-k = m * 5^k / 10^k keeps everything an integer.
  for (int i = 0; i < exponent; ++i) out.MultiplyBy(2);
  for (int i = exponent; i < 0; ++i) out.MultiplyBy(5);
  out.scale = exponent < 0 ? -exponent : 0;
  return out;
}

// Digits of a non-negative number, most significant first, with at least
// minDigits (zeros in front).
std::string DigitText(const std::vector<std::uint8_t>& lsbFirst, std::size_t minDigits) {
  std::size_t used = lsbFirst.size();
  while (used > 1 && lsbFirst[used - 1] == 0) --used;
  std::string text;
  for (std::size_t i = used; i < minDigits; ++i) text.push_back('0');
  for (std::size_t i = used; i-- > 0;) text.push_back(static_cast<char>('0' + lsbFirst[i]));
  return text;
}

// Adds one to the digits at position from upwards.
void Increment(std::vector<std::uint8_t>& lsbFirst, std::size_t from) {
  for (std::size_t i = from; i < lsbFirst.size(); ++i) {
    if (++lsbFirst[i] < 10) return;
    lsbFirst[i] = 0;
  }
  lsbFirst.push_back(1);
}

std::string FixedText(const ExactDecimal& magnitude, bool negative) {
  // Bring the number to thousandths: digits below them only decide the rounding,
  // and only the first of them matters for halves going up.
  std::vector<std::uint8_t> thousandths;
  bool roundUp = false;
  const int drop = magnitude.scale - kDecimals;
  if (drop > 0) {
    roundUp = magnitude.digits.size() >= static_cast<std::size_t>(drop) &&
              magnitude.digits[static_cast<std::size_t>(drop - 1)] >= 5;
    if (magnitude.digits.size() > static_cast<std::size_t>(drop))
      thousandths.assign(magnitude.digits.begin() + drop, magnitude.digits.end());
    else
      thousandths.push_back(0);
  } else {
    thousandths.assign(static_cast<std::size_t>(-drop), 0);
    thousandths.insert(thousandths.end(), magnitude.digits.begin(), magnitude.digits.end());
  }
  if (roundUp) Increment(thousandths, 0);

  std::string digits = DigitText(thousandths, kDecimals + 1);
  digits.insert(digits.size() - kDecimals, 1, '.');
  return negative ? "-" + digits : digits;
}

std::string ExponentText(const ExactDecimal& magnitude, bool negative) {
  // Only reached from 2^120 up, where the value is a whole number of 37 digits or more.
  std::string digits = DigitText(magnitude.digits, 3);
  int exponent = static_cast<int>(digits.size()) - 1;
  int leading = (digits[0] - '0') * 10 + (digits[1] - '0');
  if (digits[2] >= '5' && ++leading == 100) {
    leading = 10;
    ++exponent;
  }
  std::string text;
  text.push_back(negative ? '-' : ' ');
  text.push_back(static_cast<char>('0' + leading / 10));
  text.push_back('.');
  text.push_back(static_cast<char>('0' + leading % 10));
  text += "E+";
  for (int power = 1000; power; power /= 10) text.push_back(static_cast<char>('0' + exponent / power % 10));
  return text;
}

std::string PadAndCut(std::string text) {
  if (text.size() < kPadTo) text.insert(0, kPadTo - text.size(), ' ');
  if (text.size() > kCutAfter) text.resize(kCutAfter);
  return text;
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

}  // namespace

std::string FormatSampleText(double x) {
  const float value = ToSingle(x);
  if (std::isnan(value)) return PadAndCut("Nan");
  const bool negative = std::signbit(value);
  if (std::isinf(value)) return PadAndCut(negative ? "-Inf" : "+Inf");
  const float magnitude = std::fabs(value);
  const ExactDecimal exact = ExpandMagnitude(magnitude);
  if (magnitude >= 0x1p120f) return ExponentText(exact, negative);
  return PadAndCut(FixedText(exact, negative));
}
