// The sample and digital-value texts, checked under the C locale and under
// one whose decimal separator is a comma: neither text may follow the locale.

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

#include "acquisition/DigitalText.h"
#include "acquisition/SampleText.h"
#include "acquisition/tests/LocaleScope.h"

namespace {

class UnderLocale : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!testing_locale::Use(GetParam()))
      GTEST_SKIP() << "locale " << GetParam() << " is not installed and localedef could not build it";
    if (std::strcmp(GetParam(), "C") != 0) {
      ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the test needs a comma locale";
    }
  }
  void TearDown() override { testing_locale::Reset(); }
};

struct SampleCase {
  float value;
  const char* text;
};

float After(float x, float toward) { return std::nextafter(x, toward); }

const SampleCase kSampleCases[] = {
    // The documented rows.
    {0.0f, "   0.000"},
    {4.0625f, "   4.063"},
    {-4.0625f, "  -4.063"},
    {-0.0001220703125f, "  -0.000"},
    {-0.0f, "  -0.000"},
    {9.99951171875f, "  10.000"},
    {-7.25f, "  -7.250"},
    {100.0625f, " 100.063"},
    {12345.5f, "12345.500"},
    {-123456.5f, "-123456.50"},
    {1000000.0f, "1000000.00"},
    {FLT_MAX, " 3.4E+0038"},
    // Exact halves go away from zero, on either side of it.
    {0.5625f, "   0.563"},
    {-0.5625f, "  -0.563"},
    {0.0625f, "   0.063"},
    {-0.0625f, "  -0.063"},
    {2.4375f, "   2.438"},
    // Near-halves: the single's exact value decides, not its shortest decimal.
    {After(4.0625f, 0.0f), "   4.062"},
    {After(4.0625f, 5.0f), "   4.063"},
    {After(-4.0625f, 0.0f), "  -4.062"},
    {After(-4.0625f, -5.0f), "  -4.063"},
    {0.0025f, "   0.002"},   // held as 0.00249999994...
    {-0.0025f, "  -0.002"},
    {0.0045f, "   0.004"},   // held as 0.00449999980...
    {0.0015f, "   0.002"},   // held as 0.00150000001...
    {-0.0015f, "  -0.002"},
    {0.0004999f, "   0.000"},
    {-0.0005f, "  -0.001"},  // held as 0.000500000023...
    // Where the cut after ten characters starts to bite.
    {99999.5f, "99999.500"},
    {-99999.5f, "-99999.500"},
    {100000.0f, "100000.000"},
    {-100000.0f, "-100000.00"},
    {999999.9375f, "999999.938"},
    {-999999.9375f, "-999999.93"},  // cut, not rounded
    {1234567.0f, "1234567.00"},
    {16777216.0f, "16777216.0"},
    {1e10f, "1000000000"},
    // Subnormals and the smallest normal.
    {std::numeric_limits<float>::denorm_min(), "   0.000"},
    {-std::numeric_limits<float>::denorm_min(), "  -0.000"},
    {FLT_MIN, "   0.000"},
    {0x1.fffffcp-127f, "   0.000"},
    // Special values.
    {std::numeric_limits<float>::quiet_NaN(), "     Nan"},
    {-std::numeric_limits<float>::quiet_NaN(), "     Nan"},
    {std::numeric_limits<float>::infinity(), "    +Inf"},
    {-std::numeric_limits<float>::infinity(), "    -Inf"},
    // Exponent form from 2^120 up, two significant digits rounded half up.
    {0x1p120f, " 1.3E+0036"},
    {-0x1p120f, "-1.3E+0036"},
    {After(0x1p120f, 0.0f), "1329227916"},  // just below: fixed form, cut
    {After(-0x1p120f, 0.0f), "-132922791"},
    {0x1p125f, " 4.3E+0037"},   // 4.25352...
    {9.96e36f, " 1.0E+0037"},   // 9.95999...: the rounding carries into the exponent
    {-FLT_MAX, "-3.4E+0038"},
};

TEST_P(UnderLocale, SampleTextFollowsTheRules) {
  for (const auto& c : kSampleCases) {
    SCOPED_TRACE(::testing::Message() << "value " << std::hexfloat << c.value);
    EXPECT_EQ(FormatSampleText(c.value), c.text);
  }
}

// A double argument is taken as the single it would be stored as.
TEST_P(UnderLocale, SampleTextTakesDoublesAsSingles) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0025, "   0.002"},  // the double is just above the half, its single just below
      {static_cast<double>(FLT_MAX) * 1.0000000001, " 3.4E+0038"},
      {1e300, "    +Inf"},
      {-1e300, "    -Inf"},
      {1e-300, "   0.000"},
      {-1e-300, "  -0.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.value);
    EXPECT_EQ(FormatSampleText(c.value), c.text);
  }
}

TEST_P(UnderLocale, DigitalValueIsCutAfterFourCharacters) {
  const struct {
    std::int32_t value;
    const char* text;
  } cases[] = {
      {0, "0"},         {7, "7"},           {255, "255"},   {9999, "9999"},
      {12345, "1234"},  {65535, "6553"},    {-5, "-5"},     {-999, "-999"},
      {-1234, "-123"},  {-2147483648, "-214"},
      {2147483647, "2147"}, {10000, "1000"}, {-1, "-1"},    {1000, "1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.value);
    EXPECT_EQ(FormatDigitalValue(c.value), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, UnderLocale, ::testing::Values("C", testing_locale::kComma),
                         [](const auto& info) {
                           return std::strcmp(info.param, "C") == 0 ? std::string("C") : std::string("Comma");
                         });

}  // namespace
