// SPDX-License-Identifier: MIT
// The sample and digital-value texts, checked under the C locale and under
// one whose decimal separator is a comma: neither text may follow the locale.

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>

#include "acquisition/text/DigitalText.h"
#include "acquisition/text/SampleText.h"
#include "acquisition/text/tests/LocaleScope.h"

namespace {

// Runs tables of values through FormatSampleText, given as float and as double, and through
// FormatDigitalValue, crossing every row with both locales. UnderLocale switches the process-wide
// locale in SetUp, before the body formats anything, and TearDown puts it back, so no test hands
// its locale to the next. The expected texts are fixed literals with a point, so a separator taken
// from the comma locale fails the comparison.
const char* const kLocales[] = {"C", testing_locale::kComma};

// One row of a table, checked under one locale of kLocales.
template <class Row>
class UnderLocale : public ::testing::TestWithParam<std::tuple<const char*, Row>> {
 protected:
  // Both GTEST_SKIP and the assertion return from here; GoogleTest then leaves out the test body
  // but still calls TearDown, so a locale already set is undone.
  void SetUp() override {
    const char* locale = std::get<0>(this->GetParam());
    if (!testing_locale::Use(locale))
      GTEST_SKIP() << "locale " << locale << " is not installed and localedef could not build it";
    // Without this check, a locale that loads but uses a point would let the rows pass without
    // having tested a comma.
    if (std::strcmp(locale, "C") != 0) {
      ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the test needs a comma locale";
    }
  }
  void TearDown() override { testing_locale::Reset(); }
  const Row& row() const { return std::get<1>(this->GetParam()); }
};

// Row name, then the locale: "Zero_C", "Zero_Comma".
struct RowUnderLocaleName {
  // A template, so one namer serves every row type. GoogleTest accepts only letters, digits and
  // underscores here, which "de_DE.UTF-8" breaks, hence the fixed suffix.
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<const char*, Row>>& info) const {
    const char* locale = std::get<0>(info.param);
    return std::string(std::get<1>(info.param).name) + (std::strcmp(locale, "C") == 0 ? "_C" : "_Comma");
  }
};

struct SampleCase {
  // Becomes part of the test's name, so it must be unique within its table; a decimal point is
  // written as an underscore.
  const char* name;
  float value;
  const char* text;
};

// The next float from x in the direction of toward; near 4.0625 that is a step of 2^-21. The float
// arguments matter: a step taken in double would vanish on conversion back to float.
float After(float x, float toward) { return std::nextafter(x, toward); }

// Fixed form has three decimals, is padded on the left to eight characters and then cut after ten:
// -123456.5 becomes "-123456.500", eleven characters, and loses its last zero. The minus sign
// stays even when the digits round to zero.
const SampleCase kSampleCases[] = {
    // The documented rows.
    {"Zero", 0.0f, "   0.000"},
    {"Exact4_0625", 4.0625f, "   4.063"},
    {"MinusExact4_0625", -4.0625f, "  -4.063"},
    {"MinusTinyRoundsToZero", -0.0001220703125f, "  -0.000"},
    {"MinusZero", -0.0f, "  -0.000"},
    {"AlmostTen", 9.99951171875f, "  10.000"},
    {"MinusSevenAndAQuarter", -7.25f, "  -7.250"},
    {"Exact100_0625", 100.0625f, " 100.063"},
    {"FiveDigitsAndAHalf", 12345.5f, "12345.500"},
    {"MinusSixDigitsAndAHalf", -123456.5f, "-123456.50"},
    {"OneMillion", 1000000.0f, "1000000.00"},
    {"FloatMax", FLT_MAX, " 3.4E+0038"},
    // Exact halves go away from zero, on either side of it.
    {"HalfAwayFromZero0_5625", 0.5625f, "   0.563"},
    {"MinusHalfAwayFromZero0_5625", -0.5625f, "  -0.563"},
    {"HalfAwayFromZero0_0625", 0.0625f, "   0.063"},
    {"MinusHalfAwayFromZero0_0625", -0.0625f, "  -0.063"},
    {"HalfAwayFromZero2_4375", 2.4375f, "   2.438"},
    // Near-halves: the single's exact value decides, not its shortest decimal.
    {"JustBelow4_0625", After(4.0625f, 0.0f), "   4.062"},
    {"JustAbove4_0625", After(4.0625f, 5.0f), "   4.063"},
    {"JustAboveMinus4_0625", After(-4.0625f, 0.0f), "  -4.062"},
    {"JustBelowMinus4_0625", After(-4.0625f, -5.0f), "  -4.063"},
    {"HeldBelowHalf0_0025", 0.0025f, "   0.002"},  // held as 0.00249999994...
    {"HeldBelowHalfMinus0_0025", -0.0025f, "  -0.002"},
    {"HeldBelowHalf0_0045", 0.0045f, "   0.004"},  // held as 0.00449999980...
    {"HeldAboveHalf0_0015", 0.0015f, "   0.002"},  // held as 0.00150000001...
    {"HeldAboveHalfMinus0_0015", -0.0015f, "  -0.002"},
    {"JustBelowHalfThousandth", 0.0004999f, "   0.000"},
    {"HeldAboveHalfMinus0_0005", -0.0005f, "  -0.001"},  // held as 0.000500000023...
    // Where the cut after ten characters starts to bite.
    {"FiveDigitsFit", 99999.5f, "99999.500"},
    {"MinusFiveDigitsFit", -99999.5f, "-99999.500"},
    {"SixDigitsFit", 100000.0f, "100000.000"},
    {"MinusSixDigitsCut", -100000.0f, "-100000.00"},
    {"SixDigitsAndFractionCut", 999999.9375f, "999999.938"},
    {"MinusSixDigitsAndFractionCut", -999999.9375f, "-999999.93"},  // cut, not rounded
    {"SevenDigitsCut", 1234567.0f, "1234567.00"},
    {"TwoToTheTwentyFour", 16777216.0f, "16777216.0"},
    {"TenToTheTen", 1e10f, "1000000000"},
    // Subnormals and the smallest normal.
    {"DenormMin", std::numeric_limits<float>::denorm_min(), "   0.000"},
    {"MinusDenormMin", -std::numeric_limits<float>::denorm_min(), "  -0.000"},
    {"FloatMin", FLT_MIN, "   0.000"},
    {"LargestSubnormal", 0x1.fffffcp-127f, "   0.000"},
    // Special values.
    {"QuietNaN", std::numeric_limits<float>::quiet_NaN(), "     Nan"},
    {"MinusQuietNaN", -std::numeric_limits<float>::quiet_NaN(), "     Nan"},
    {"Infinity", std::numeric_limits<float>::infinity(), "    +Inf"},
    {"MinusInfinity", -std::numeric_limits<float>::infinity(), "    -Inf"},
    // Exponent form from 2^120 up, two significant digits rounded half up.
    {"TwoToThe120", 0x1p120f, " 1.3E+0036"},
    {"MinusTwoToThe120", -0x1p120f, "-1.3E+0036"},
    {"JustBelowTwoToThe120", After(0x1p120f, 0.0f), "1329227916"},  // just below: fixed form, cut
    {"JustAboveMinusTwoToThe120", After(-0x1p120f, 0.0f), "-132922791"},
    {"TwoToThe125", 0x1p125f, " 4.3E+0037"},                  // 4.25352...
    {"RoundingCarriesIntoExponent", 9.96e36f, " 1.0E+0037"},  // 9.95999...: the rounding carries into the exponent
    {"MinusFloatMax", -FLT_MAX, "-3.4E+0038"},
};

// GoogleTest finds this by the row's namespace and prints the name in place of the struct's raw
// bytes.
void PrintTo(const SampleCase& row, std::ostream* out) { *out << row.name; }

// TEST_P pastes the suite's name into identifiers, which UnderLocale<SampleCase> cannot form; the
// empty class supplies a plain name.
class SampleTextUnderLocale : public UnderLocale<SampleCase> {};

TEST_P(SampleTextUnderLocale, FollowsTheRules) {
  // Hexfloat shows the exact value, so a failing near-half can be told from its neighbours: 4.0625
  // prints as 0x1.04p+2.
  SCOPED_TRACE(::testing::Message() << "value " << std::hexfloat << row().value);
  EXPECT_EQ(FormatSampleText(row().value), row().text);
}

// The locales must come first in Combine, because the fixture and the namer both read the locale
// from tuple element 0.
INSTANTIATE_TEST_SUITE_P(Samples, SampleTextUnderLocale,
                         ::testing::Combine(::testing::ValuesIn(kLocales), ::testing::ValuesIn(kSampleCases)),
                         RowUnderLocaleName());

// A double argument is taken as the single it would be stored as.
struct DoubleSampleCase {
  const char* name;
  double value;
  const char* text;
};
void PrintTo(const DoubleSampleCase& row, std::ostream* out) { *out << row.name; }

// Narrowing comes before the rounding to thousandths. FLT_MAX times 1.0000000001 lies less than
// half a float step above FLT_MAX, so it falls back to it, while 1e300 ends as infinity and
// -1e-300 as minus zero.
const DoubleSampleCase kDoubleSampleCases[] = {
    {"AboveHalfAsDoubleBelowAsSingle", 0.0025, "   0.002"},
    {"JustAboveFloatMax", static_cast<double>(FLT_MAX) * 1.0000000001, " 3.4E+0038"},
    {"BeyondSingleRange", 1e300, "    +Inf"},
    {"MinusBeyondSingleRange", -1e300, "    -Inf"},
    {"BelowSingleRange", 1e-300, "   0.000"},
    {"MinusBelowSingleRange", -1e-300, "  -0.000"},
};

class DoubleSampleTextUnderLocale : public UnderLocale<DoubleSampleCase> {};

TEST_P(DoubleSampleTextUnderLocale, TakesTheDoubleAsASingle) {
  SCOPED_TRACE(::testing::Message() << "value " << row().value);
  EXPECT_EQ(FormatSampleText(row().value), row().text);
}

INSTANTIATE_TEST_SUITE_P(Doubles, DoubleSampleTextUnderLocale,
                         ::testing::Combine(::testing::ValuesIn(kLocales), ::testing::ValuesIn(kDoubleSampleCases)),
                         RowUnderLocaleName());

struct DigitalValueCase {
  const char* name;
  std::int32_t value;
  const char* text;
};
void PrintTo(const DigitalValueCase& row, std::ostream* out) { *out << row.name; }

// The first four characters of the decimal form are kept, sign included, with no padding or
// rounding: -1234 gives "-123". Whole values therefore run from -999 to 9999, and beyond them
// texts can coincide, as 10000 and 1000 both give "1000".
const DigitalValueCase kDigitalValueCases[] = {
    {"Zero", 0, "0"},
    {"Seven", 7, "7"},
    {"ByteMax", 255, "255"},
    {"FourDigits", 9999, "9999"},
    {"FiveDigits", 12345, "1234"},
    {"WordMax", 65535, "6553"},
    {"MinusFive", -5, "-5"},
    {"MinusThreeDigits", -999, "-999"},
    {"MinusFourDigits", -1234, "-123"},
    {"Int32Min", -2147483648, "-214"},
    {"Int32Max", 2147483647, "2147"},
    {"TenThousand", 10000, "1000"},
    {"MinusOne", -1, "-1"},
    {"Thousand", 1000, "1000"},
};

class DigitalValueUnderLocale : public UnderLocale<DigitalValueCase> {};

TEST_P(DigitalValueUnderLocale, IsCutAfterFourCharacters) {
  SCOPED_TRACE(::testing::Message() << "value " << row().value);
  EXPECT_EQ(FormatDigitalValue(row().value), row().text);
}

INSTANTIATE_TEST_SUITE_P(DigitalValues, DigitalValueUnderLocale,
                         ::testing::Combine(::testing::ValuesIn(kLocales), ::testing::ValuesIn(kDigitalValueCases)),
                         RowUnderLocaleName());

}  // namespace
