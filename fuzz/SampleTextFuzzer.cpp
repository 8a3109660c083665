// SPDX-License-Identifier: MIT
// The sample text against a slow reference written from the documented
// rules alone: the single's exact value as a big binary integer, rounded to
// thousandths in binary, then sign, padding and cut. Four input bytes are a
// single's bits; eight or more a double's, which is first rounded to the
// nearest single (ties to even) here by integer arithmetic.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "acquisition/text/SampleText.h"
#include "fuzz/ByteReader.h"

namespace {

// Unsigned integer of any size, 32-bit limbs, least significant first.
class BigUInt {
 public:
  explicit BigUInt(std::uint64_t value) {
    for (; value; value >>= 32) limbs_.push_back(static_cast<std::uint32_t>(value));
  }

  bool IsZero() const noexcept { return limbs_.empty(); }

  void MultiplySmall(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
      const std::uint64_t v = static_cast<std::uint64_t>(limb) * factor + carry;
      limb = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
    if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
    Trim();
  }

  void AddOne() {
    for (auto& limb : limbs_)
      if (++limb != 0) return;
    limbs_.push_back(1);
  }

  void ShiftLeft(unsigned bits) {
    if (IsZero()) return;
    limbs_.insert(limbs_.begin(), bits / 32, 0);
    const unsigned rest = bits % 32;
    if (!rest) return;
    std::uint32_t carry = 0;
    for (auto& limb : limbs_) {
      const std::uint32_t next = limb >> (32 - rest);
      limb = limb << rest | carry;
      carry = next;
    }
    if (carry) limbs_.push_back(carry);
  }

  // Drops the lowest bits (at least one); returns the highest bit dropped,
  // which says whether the dropped part was at least one half.
  bool ShiftRightKeepingHalf(unsigned bits) {
    const bool half = Bit(bits - 1);
    const std::size_t whole = bits / 32;
    if (whole >= limbs_.size()) {
      limbs_.clear();
      return half;
    }
    limbs_.erase(limbs_.begin(), limbs_.begin() + static_cast<std::ptrdiff_t>(whole));
    const unsigned rest = bits % 32;
    if (rest) {
      for (std::size_t i = 0; i < limbs_.size(); ++i) {
        const std::uint32_t high = i + 1 < limbs_.size() ? limbs_[i + 1] << (32 - rest) : 0;
        limbs_[i] = limbs_[i] >> rest | high;
      }
    }
    Trim();
    return half;
  }

  // Decimal digits, most significant first; "0" for zero.
  std::string Decimal() const {
    std::vector<std::uint32_t> n = limbs_;
    std::string reversed;
    while (!n.empty()) {
      std::uint64_t rest = 0;
      for (std::size_t i = n.size(); i-- > 0;) {
        const std::uint64_t v = rest << 32 | n[i];
        n[i] = static_cast<std::uint32_t>(v / 1000000000u);
        rest = v % 1000000000u;
      }
      while (!n.empty() && n.back() == 0) n.pop_back();
      for (int d = 0; d < 9; ++d, rest /= 10) reversed.push_back(static_cast<char>('0' + rest % 10));
    }
    while (reversed.size() > 1 && reversed.back() == '0') reversed.pop_back();
    if (reversed.empty()) reversed = "0";
    return {reversed.rbegin(), reversed.rend()};
  }

 private:
  bool Bit(unsigned index) const noexcept {
    const std::size_t limb = index / 32;
    return limb < limbs_.size() && (limbs_[limb] >> (index % 32) & 1u);
  }
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  std::vector<std::uint32_t> limbs_;
};

int BitLength(std::uint64_t v) { return 64 - std::countl_zero(v); }

// A single-precision value as held: magnitude mantissa * 2^exponent.
struct Held {
  bool nan = false;
  bool infinite = false;
  bool negative = false;
  std::uint64_t mantissa = 0;
  int exponent = 0;
};

Held FromSingleBits(std::uint32_t bits) {
  Held h;
  h.negative = bits >> 31;
  const unsigned biased = bits >> 23 & 0xFF;
  const std::uint32_t fraction = bits & 0x7FFFFF;
  if (biased == 0xFF) {
    (fraction ? h.nan : h.infinite) = true;
    return h;
  }
  h.mantissa = fraction | (biased ? 0x800000u : 0u);
  h.exponent = static_cast<int>(biased ? biased : 1) - 150;
  return h;
}

// The single nearest to a double, ties to the even mantissa; past the largest
// single by half its spacing or more, infinity.
Held FromDoubleBits(std::uint64_t bits) {
  Held h;
  h.negative = bits >> 63;
  const unsigned biased = bits >> 52 & 0x7FF;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7FF) {
    (fraction ? h.nan : h.infinite) = true;
    return h;
  }
  const std::uint64_t m = fraction | (biased ? std::uint64_t{1} << 52 : 0);
  const int e = static_cast<int>(biased ? biased : 1) - 1075;
  if (m == 0) return h;
  // The singles' spacing where the value lies: 24 significant bits, but never
  // finer than the smallest subnormal, 2^-149.
  const int top = e + BitLength(m) - 1;
  const int spacing = std::max(-149, top - 23);
  std::uint64_t k;
  if (spacing <= e) {
    k = m << (e - spacing);
  } else {
    const unsigned shift = static_cast<unsigned>(spacing - e);
    std::uint64_t rest, half;
    if (shift >= 64) {
      k = 0;
      rest = m;
      half = shift == 64 ? std::uint64_t{1} << 63 : ~std::uint64_t{0};  // beyond any 53-bit rest
    } else {
      k = m >> shift;
      rest = m & ((std::uint64_t{1} << shift) - 1);
      half = std::uint64_t{1} << (shift - 1);
    }
    if (rest > half || (rest == half && (k & 1))) ++k;
  }
  if (k != 0 && BitLength(k) - 1 + spacing >= 128) {
    h.infinite = true;
    return h;
  }
  h.mantissa = k;
  h.exponent = spacing;
  return h;
}

std::string PadAndCut(std::string text) {
  if (text.size() < 8) text.insert(0, 8 - text.size(), ' ');
  return text.substr(0, 10);
}

std::string ReferenceText(const Held& h) {
  if (h.nan) return PadAndCut("Nan");
  if (h.infinite) return PadAndCut(h.negative ? "-Inf" : "+Inf");
  if (h.mantissa != 0 && BitLength(h.mantissa) - 1 + h.exponent >= 120) {
    BigUInt whole(h.mantissa);
    whole.ShiftLeft(static_cast<unsigned>(h.exponent));
    const std::string digits = whole.Decimal();
    int lead = (digits[0] - '0') * 10 + (digits[1] - '0');
    int power = static_cast<int>(digits.size()) - 1;
    if (digits[2] >= '5' && ++lead == 100) {
      lead = 10;
      ++power;
    }
    std::string text(1, h.negative ? '-' : ' ');
    text += std::to_string(lead / 10) + "." + std::to_string(lead % 10) + "E+";
    const std::string exponent = std::to_string(power);
    text += std::string(4 - exponent.size(), '0') + exponent;
    return text;
  }
  BigUInt thousandths(h.mantissa);
  thousandths.MultiplySmall(1000);
  if (h.exponent >= 0) {
    thousandths.ShiftLeft(static_cast<unsigned>(h.exponent));
  } else if (thousandths.ShiftRightKeepingHalf(static_cast<unsigned>(-h.exponent))) {
    thousandths.AddOne();
  }
  std::string digits = thousandths.Decimal();
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  digits.insert(digits.size() - 3, ".");
  return PadAndCut((h.negative ? "-" : "") + digits);
}

std::uint32_t SingleBits(float f) { return std::bit_cast<std::uint32_t>(f); }

// The documented examples, so that the reference itself is known to read
// the rules right before it judges anything.
void CheckReference() {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.0f, "   0.000"},         {4.0625f, "   4.063"},
      {-4.0625f, "  -4.063"},     {-0.0001220703125f, "  -0.000"},
      {-0.0f, "  -0.000"},        {9.99951171875f, "  10.000"},
      {-7.25f, "  -7.250"},       {100.0625f, " 100.063"},
      {12345.5f, "12345.500"},    {-123456.5f, "-123456.50"},
      {1000000.0f, "1000000.00"}, {3.40282347e38f, " 3.4E+0038"},
      {0.0025f, "   0.002"},
  };
  for (const Case& c : cases) {
    const std::string text = ReferenceText(FromSingleBits(SingleBits(c.value)));
    fuzz::Require(text == c.text, "the reference gives '" + text + "' for the documented '" + c.text + "'");
  }
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CheckReference();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  if (size >= 8) {
    std::uint64_t bits = in.U32();
    bits |= static_cast<std::uint64_t>(in.U32()) << 32;
    const std::string got = FormatSampleText(std::bit_cast<double>(bits));
    const std::string want = ReferenceText(FromDoubleBits(bits));
    fuzz::Require(got == want,
                  "double bits " + std::to_string(bits) + ": " + Quoted(got) + ", expected " + Quoted(want));
  } else {
    const std::uint32_t bits = in.U32();
    const std::string got = FormatSampleText(static_cast<double>(std::bit_cast<float>(bits)));
    const std::string want = ReferenceText(FromSingleBits(bits));
    fuzz::Require(got == want,
                  "single bits " + std::to_string(bits) + ": " + Quoted(got) + ", expected " + Quoted(want));
  }
  return 0;
}
