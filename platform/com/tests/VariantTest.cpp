// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "platform/com/tests/Support.h"

namespace {

using comtest::RefCount;

// A value as the tables write it: its type and its number or text.
struct Value {
  VARTYPE vt;
  // A double holds each 16-bit and 32-bit integer and each single exactly, so one field serves all
  // the numeric types; Build and ExpectHolds cast it down.
  double number = 0;
  // Read only for VT_BSTR, and not owned: the tables point it at string literals.
  const char16_t* text = nullptr;
};

Value Empty() { return {VT_EMPTY}; }
Value I2(double n) { return {VT_I2, n}; }
Value I4(double n) { return {VT_I4, n}; }
Value R4(double n) { return {VT_R4, n}; }
// Truth is kept as 1 here; Build turns a nonzero number into VARIANT_TRUE, which is -1.
Value Bool(bool b) { return {VT_BOOL, b ? 1.0 : 0.0}; }
Value Text(const char16_t* s) { return {VT_BSTR, 0, s}; }
Value Error(double scode) { return {VT_ERROR, scode}; }

// Owns what it builds.
com::unique_variant Build(const Value& v) {
  com::unique_variant out;
  VARIANT* p = out.get();
  p->vt = v.vt;
  switch (v.vt) {
    case VT_I2: p->iVal = static_cast<SHORT>(v.number); break;
    case VT_I4: p->lVal = static_cast<LONG>(v.number); break;
    case VT_R4: p->fltVal = static_cast<float>(v.number); break;
    case VT_BOOL: p->boolVal = v.number != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_ERROR: p->scode = static_cast<SCODE>(v.number); break;
    // The string is allocated here and belongs to out, whose destructor frees it unless the caller
    // moves it on.
    case VT_BSTR: p->bstrVal = SysAllocString(v.text); break;
    // VT_EMPTY comes here: the type is already set and there is no payload to fill.
    default: break;
  }
  return out;
}

void ExpectHolds(const VARIANT& actual, const Value& expected) {
  // The type decides which union member is valid, so a mismatch must stop before one is read.
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(actual.vt, expected.vt);
  switch (expected.vt) {
    case VT_I2: EXPECT_EQ(actual.iVal, static_cast<SHORT>(expected.number)); break;
    case VT_I4: EXPECT_EQ(actual.lVal, static_cast<LONG>(expected.number)); break;
    case VT_R4:
      // NaN never equals itself. The row "R4 NaN to I4" needs this branch when the tests check
      // that the source is unchanged. Other numbers are narrowed before comparing, since 0.1 as a
      // double differs from 0.1 as a single.
      if (std::isnan(expected.number))
        EXPECT_TRUE(std::isnan(actual.fltVal));
      else
        EXPECT_EQ(actual.fltVal, static_cast<float>(expected.number));
      break;
    case VT_BOOL: EXPECT_EQ(actual.boolVal, expected.number != 0 ? VARIANT_TRUE : VARIANT_FALSE); break;
    case VT_ERROR: EXPECT_EQ(actual.scode, static_cast<SCODE>(expected.number)); break;
    // Compares the characters and not the pointers, as a converted or copied string has its own
    // allocation.
    case VT_BSTR: EXPECT_EQ(com::View(actual.bstrVal), std::u16string_view(expected.text)); break;
    default: break;
  }
}

struct ConversionCase {
  // CaseName makes the test's name from this, so two rows must still differ once blanks and signs
  // have become underscores; GoogleTest refuses duplicate names.
  const char* name;
  Value from;
  VARTYPE to;
  HRESULT hr;
  Value expected;  // when hr is S_OK
};

// GoogleTest prints a parameter through this operator when a case fails; without it the output
// would be a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const ConversionCase& c) { return os << c.name; }

// A row added here runs into a second variant, in place and, unless its source is empty, through a
// reference. The range is checked after rounding: 32767.5 goes to the even 32768 and overflows a
// 16-bit integer, while -32768.5 goes to the even -32768 and fits. 16777217 is 2^24 + 1, halfway
// between two singles, so it becomes the even 16777216.
const ConversionCase kConversions[] = {
    // From nothing.
    {"empty to I2", Empty(), VT_I2, S_OK, I2(0)},
    {"empty to I4", Empty(), VT_I4, S_OK, I4(0)},
    {"empty to R4", Empty(), VT_R4, S_OK, R4(0)},
    {"empty to BOOL", Empty(), VT_BOOL, S_OK, Bool(false)},
    {"empty to BSTR", Empty(), VT_BSTR, S_OK, Text(u"")},
    {"empty to ERROR", Empty(), VT_ERROR, DISP_E_TYPEMISMATCH, {}},
    {"I4 to empty", I4(5), VT_EMPTY, S_OK, Empty()},
    // 16-bit.
    {"I2 to I4", I2(-5), VT_I4, S_OK, I4(-5)},
    {"I2 to R4", I2(-32768), VT_R4, S_OK, R4(-32768)},
    {"I2 to BOOL nonzero", I2(2), VT_BOOL, S_OK, Bool(true)},
    {"I2 to BOOL zero", I2(0), VT_BOOL, S_OK, Bool(false)},
    {"I2 to BSTR", I2(-123), VT_BSTR, S_OK, Text(u"-123")},
    {"I2 to I2", I2(9), VT_I2, S_OK, I2(9)},
    // 32-bit.
    {"I4 to I2 top", I4(32767), VT_I2, S_OK, I2(32767)},
    {"I4 to I2 bottom", I4(-32768), VT_I2, S_OK, I2(-32768)},
    {"I4 to I2 above", I4(32768), VT_I2, DISP_E_OVERFLOW, {}},
    {"I4 to I2 below", I4(-32769), VT_I2, DISP_E_OVERFLOW, {}},
    {"I4 to R4 rounds to a single", I4(16777217), VT_R4, S_OK, R4(16777216)},
    {"I4 to BOOL", I4(-7), VT_BOOL, S_OK, Bool(true)},
    {"I4 to BSTR", I4(-2147483648.0), VT_BSTR, S_OK, Text(u"-2147483648")},
    {"I4 to ERROR", I4(1), VT_ERROR, DISP_E_TYPEMISMATCH, {}},
    // Singles round to nearest, halves to even.
    {"R4 2.5 to I2", R4(2.5), VT_I2, S_OK, I2(2)},
    {"R4 3.5 to I2", R4(3.5), VT_I2, S_OK, I2(4)},
    {"R4 -2.5 to I2", R4(-2.5), VT_I2, S_OK, I2(-2)},
    {"R4 -3.5 to I4", R4(-3.5), VT_I4, S_OK, I4(-4)},
    {"R4 1.49 to I4", R4(1.49), VT_I4, S_OK, I4(1)},
    {"R4 1.51 to I4", R4(1.51), VT_I4, S_OK, I4(2)},
    {"R4 -0.5 to I2", R4(-0.5), VT_I2, S_OK, I2(0)},
    {"R4 32767.4 to I2", R4(32767.4), VT_I2, S_OK, I2(32767)},
    {"R4 32767.5 to I2 rounds out", R4(32767.5), VT_I2, DISP_E_OVERFLOW, {}},
    {"R4 -32768.5 to I2 rounds in", R4(-32768.5), VT_I2, S_OK, I2(-32768)},
    {"R4 largest below 2^31 to I4", R4(2147483520.0), VT_I4, S_OK, I4(2147483520.0)},
    {"R4 2^31 to I4", R4(2147483648.0), VT_I4, DISP_E_OVERFLOW, {}},
    {"R4 -2^31 to I4", R4(-2147483648.0), VT_I4, S_OK, I4(-2147483648.0)},
    {"R4 NaN to I4", R4(std::numeric_limits<double>::quiet_NaN()), VT_I4, DISP_E_OVERFLOW, {}},
    {"R4 infinity to I2", R4(std::numeric_limits<double>::infinity()), VT_I2, DISP_E_OVERFLOW, {}},
    {"R4 to BOOL", R4(0.25), VT_BOOL, S_OK, Bool(true)},
    {"R4 to BSTR half", R4(1.5), VT_BSTR, S_OK, Text(u"1.5")},
    {"R4 to BSTR tenth", R4(0.1), VT_BSTR, S_OK, Text(u"0.1")},
    {"R4 to BSTR negative", R4(-1234.5), VT_BSTR, S_OK, Text(u"-1234.5")},
    {"R4 to BSTR large", R4(1e20), VT_BSTR, S_OK, Text(u"1E+20")},
    {"R4 to BSTR small", R4(-2.5e-7), VT_BSTR, S_OK, Text(u"-2.5E-07")},
    {"R4 to BSTR seven digits", R4(16777216), VT_BSTR, S_OK, Text(u"1.677722E+07")},
    // Booleans: true is -1.
    {"BOOL true to I2", Bool(true), VT_I2, S_OK, I2(-1)},
    {"BOOL true to I4", Bool(true), VT_I4, S_OK, I4(-1)},
    {"BOOL false to I4", Bool(false), VT_I4, S_OK, I4(0)},
    {"BOOL true to R4", Bool(true), VT_R4, S_OK, R4(-1)},
    {"BOOL true to BSTR", Bool(true), VT_BSTR, S_OK, Text(u"True")},
    {"BOOL false to BSTR", Bool(false), VT_BSTR, S_OK, Text(u"False")},
    // Text, read with "." whatever the locale.
    {"BSTR to I2", Text(u"42"), VT_I2, S_OK, I2(42)},
    {"BSTR with blanks to I2", Text(u" \t42 "), VT_I2, S_OK, I2(42)},
    {"BSTR plus sign to I4", Text(u"+7"), VT_I4, S_OK, I4(7)},
    {"BSTR fraction to I2 rounds", Text(u"-1.5"), VT_I2, S_OK, I2(-2)},
    {"BSTR half to I4 even", Text(u"2.5"), VT_I4, S_OK, I4(2)},
    {"BSTR exponent to I4", Text(u"1e3"), VT_I4, S_OK, I4(1000)},
    {"BSTR to I4 top", Text(u"2147483647"), VT_I4, S_OK, I4(2147483647.0)},
    {"BSTR to I4 above", Text(u"2147483648"), VT_I4, DISP_E_OVERFLOW, {}},
    {"BSTR to I2 above", Text(u"32768"), VT_I2, DISP_E_OVERFLOW, {}},
    {"BSTR to R4", Text(u"1.5"), VT_R4, S_OK, R4(1.5)},
    {"BSTR leading point to R4", Text(u".25"), VT_R4, S_OK, R4(0.25)},
    {"BSTR to R4 above", Text(u"1e39"), VT_R4, DISP_E_OVERFLOW, {}},
    {"BSTR beyond double to R4", Text(u"1e400"), VT_R4, DISP_E_OVERFLOW, {}},
    {"BSTR comma to R4", Text(u"1,5"), VT_R4, DISP_E_TYPEMISMATCH, {}},
    {"BSTR word to I4", Text(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"BSTR empty to I4", Text(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"BSTR blank to I2", Text(u"  "), VT_I2, DISP_E_TYPEMISMATCH, {}},
    {"BSTR sign only to I2", Text(u"-"), VT_I2, DISP_E_TYPEMISMATCH, {}},
    {"BSTR two signs to I2", Text(u"+-1"), VT_I2, DISP_E_TYPEMISMATCH, {}},
    {"BSTR trailing junk to I4", Text(u"12x"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"BSTR inner blank to I4", Text(u"1 2"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"BSTR hex to I4", Text(u"0x10"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"BSTR infinity to R4", Text(u"inf"), VT_R4, DISP_E_TYPEMISMATCH, {}},
    {"BSTR nan to R4", Text(u"nan"), VT_R4, DISP_E_TYPEMISMATCH, {}},
    {"BSTR True to BOOL", Text(u"True"), VT_BOOL, S_OK, Bool(true)},
    {"BSTR false to BOOL", Text(u"false"), VT_BOOL, S_OK, Bool(false)},
    {"BSTR number to BOOL", Text(u"0"), VT_BOOL, S_OK, Bool(false)},
    {"BSTR word to BOOL", Text(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
    {"BSTR to BSTR", Text(u"same"), VT_BSTR, S_OK, Text(u"same")},
    // Error codes convert only to themselves.
    {"ERROR to I4", Error(E_FAIL), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"ERROR to BSTR", Error(E_FAIL), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
    {"ERROR to ERROR", Error(E_FAIL), VT_ERROR, S_OK, Error(E_FAIL)},
};

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, ConvertsIntoAnotherVariant) {
  const ConversionCase& c = GetParam();
  com::unique_variant src = Build(c.from);
  // The destination starts with a value that no row expects, so a conversion that fails but still
  // writes or clears it is noticed.
  com::unique_variant dest = Build(I4(99));
  // The result code is asserted first, because it decides which of the two values below is the
  // right one to look for.
  ASSERT_EQ(VariantChangeType(dest.get(), src.get(), 0, c.to), c.hr);
  if (c.hr == S_OK)
    ExpectHolds(*dest.get(), c.expected);
  else
    ExpectHolds(*dest.get(), I4(99));  // a failed conversion leaves dest as it was
  ExpectHolds(*src.get(), c.from);     // and src always
}

TEST_P(ConversionTest, ConvertsInPlace) {
  const ConversionCase& c = GetParam();
  // Source and destination are the same variant, so the result has to be complete before the old
  // value is given up. In the row "I4 to I2 above", 32768 does not fit and v must still be a VT_I4
  // holding 32768.
  com::unique_variant v = Build(c.from);
  ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, c.to), c.hr);
  ExpectHolds(*v.get(), c.hr == S_OK ? c.expected : c.from);
}

// The same pairs with the source passed by reference; there is no reference to nothing.
class ReferenceConversionTest : public testing::TestWithParam<ConversionCase> {};

// Drops the rows that start from VT_EMPTY, because VT_EMPTY | VT_BYREF is not a valid type:
// UnknownTypesAreRefused expects DISP_E_BADVARTYPE for it.
std::vector<ConversionCase> ReferableConversions() {
  std::vector<ConversionCase> out;
  for (const ConversionCase& c : kConversions)
    if (c.from.vt != VT_EMPTY) out.push_back(c);
  return out;
}

TEST_P(ReferenceConversionTest, ConvertsThroughAReference) {
  const ConversionCase& c = GetParam();
  com::unique_variant target = Build(c.from);
  // A plain VARIANT is enough, since a reference owns nothing and needs no clearing. What it
  // points at belongs to target, which is declared first and so outlives it.
  VARIANT ref;
  VariantInit(&ref);
  // For a row from I4 this gives VT_I4 | VT_BYREF, a pointer to the number inside target.
  ref.vt = c.from.vt | VT_BYREF;
  ref.byref = &target.get()->iVal;  // every member shares the union's address
  com::unique_variant dest;
  ASSERT_EQ(VariantChangeType(dest.get(), &ref, 0, c.to), c.hr);
  if (c.hr == S_OK) ExpectHolds(*dest.get(), c.expected);
  // The value behind the reference must survive both success and failure, since the conversion may
  // only read through it.
  ExpectHolds(*target.get(), c.from);
}

std::string CaseName(const testing::TestParamInfo<ConversionCase>& info) {
  std::string name;
  // A test name may hold only letters, digits and underscores, so "I4 to I2 top" becomes
  // "I4_to_I2_top". The cast is needed because isalnum is undefined for a negative char.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Pairs, ConversionTest, testing::ValuesIn(kConversions), CaseName);
// The generator reads kConversions, which is defined earlier in the same file and so is ready
// before any registration here uses it.
INSTANTIATE_TEST_SUITE_P(Pairs, ReferenceConversionTest, testing::ValuesIn(ReferableConversions()), CaseName);

// The same conversions under a locale that writes "1,5": text stays "1.5".
class CommaLocaleTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because the next setlocale may overwrite the string that old points to. It
    // is also set before the skip below: TearDown runs even when SetUp skips, and it needs a name
    // to restore.
    saved_ = old ? old : "C";
    // The build makes the locale beside the test; the C library reads LOCPATH at each setlocale.
    setenv("LOCPATH", COMMA_LOCALE_DIR, 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no decimal-comma locale built";
    // Proves that the comma is really in force; under a locale with a point the test would pass
    // without showing anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  // The locale belongs to the whole process, so leaving it changed would affect the tests that run
  // after this one.
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_F(CommaLocaleTest, TextUsesThePointWhateverTheLocale) {
  // The last row matters as much as the others: a parser that followed the locale would read "1,5"
  // as one and a half here, but it must stay a type mismatch.
  const ConversionCase cases[] = {
      {"R4 to BSTR", R4(1.5), VT_BSTR, S_OK, Text(u"1.5")},
      {"R4 small to BSTR", R4(-2.5e-7), VT_BSTR, S_OK, Text(u"-2.5E-07")},
      {"BSTR to R4", Text(u"1.5"), VT_R4, S_OK, R4(1.5)},
      {"BSTR to I2", Text(u"2.5"), VT_I2, S_OK, I2(2)},
      {"BSTR comma to R4", Text(u"1,5"), VT_R4, DISP_E_TYPEMISMATCH, {}},
  };
  for (const ConversionCase& c : cases) {
    // The rows share one test body, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    com::unique_variant src = Build(c.from);
    com::unique_variant dest;
    ASSERT_EQ(VariantChangeType(dest.get(), src.get(), 0, c.to), c.hr);
    if (c.hr == S_OK) ExpectHolds(*dest.get(), c.expected);
  }
}

TEST(VariantTest, UnknownTypesAreRefused) {
  com::unique_variant i4 = Build(I4(1));
  com::unique_variant dest;
  const VARTYPE unknown[] = {5 /* double */,      17 /* byte */,       VT_VARIANT,     VT_ARRAY | VT_BSTR,
                             VT_ARRAY | VT_EMPTY, VT_EMPTY | VT_BYREF, 0x8000 | VT_I4, VT_TYPEMASK};
  // Each type is tried in four roles: as the target of a conversion, as its source, in a clear and
  // in a copy.
  for (VARTYPE vt : unknown) {
    SCOPED_TRACE(vt);
    EXPECT_EQ(VariantChangeType(dest.get(), i4.get(), 0, vt), DISP_E_BADVARTYPE);
    // Not a unique_variant, because clearing this type is refused. No payload is set either, so
    // the calls have to reject it by its type before they follow any pointer.
    VARIANT odd;
    VariantInit(&odd);
    odd.vt = vt;
    EXPECT_EQ(VariantChangeType(dest.get(), &odd, 0, VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(dest.get(), &odd), DISP_E_BADVARTYPE);
  }
  // None of the refused calls may have left anything in dest.
  EXPECT_EQ(dest->vt, VT_EMPTY);
}

TEST(VariantTest, NullArgumentsAreRefused) {
  com::unique_variant v = Build(I4(1));
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(nullptr, v.get()), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(v.get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(VariantChangeType(nullptr, v.get(), 0, VT_I2), E_INVALIDARG);
  EXPECT_EQ(VariantChangeType(v.get(), nullptr, 0, VT_I2), E_INVALIDARG);
  // A reference that points nowhere.
  VARIANT ref;
  // The pointer is never assigned, so both checks below rely on VariantInit leaving it null.
  VariantInit(&ref);
  ref.vt = VT_I4 | VT_BYREF;
  EXPECT_EQ(VariantChangeType(v.get(), &ref, 0, VT_I2), E_INVALIDARG);
  // The variant reference is checked separately, since following it would mean reading a whole
  // VARIANT through the null pointer.
  ref.vt = VT_VARIANT | VT_BYREF;
  EXPECT_EQ(VariantChangeType(v.get(), &ref, 0, VT_I2), E_INVALIDARG);
}

TEST(VariantTest, ReferencesAreFollowedButNeverProduced) {
  SHORT small = 300;
  com::unique_variant inner;
  inner->vt = VT_I2 | VT_BYREF;
  // Points into this function's stack; inner's destructor clears only the reference, so small is
  // never freed.
  inner->piVal = &small;
  VARIANT outer;
  VariantInit(&outer);
  outer.vt = VT_VARIANT | VT_BYREF;
  outer.pvarVal = inner.get();
  com::unique_variant dest;
  // Through a variant reference to a 16-bit reference: two levels, as automation allows.
  ASSERT_EQ(VariantChangeType(dest.get(), &outer, 0, VT_BSTR), S_OK);
  EXPECT_EQ(com::View(dest->bstrVal), u"300");
  // The same source converts to text above, so it is the target that is refused. The code is
  // DISP_E_TYPEMISMATCH and not DISP_E_BADVARTYPE, because VT_I4 | VT_BYREF is a valid type, only
  // not one to convert to.
  EXPECT_EQ(VariantChangeType(dest.get(), &outer, 0, VT_I4 | VT_BYREF), DISP_E_TYPEMISMATCH);
  // A variant reference to a variant reference is one level too many.
  VARIANT third;
  VariantInit(&third);
  third.vt = VT_VARIANT | VT_BYREF;
  third.pvarVal = &outer;
  // The chain is third, outer, inner, small: three steps where two are allowed.
  EXPECT_EQ(VariantChangeType(dest.get(), &third, 0, VT_I4), DISP_E_BADVARTYPE);
}

TEST(VariantTest, ClearingAReferenceFreesNothing) {
  BSTR text = SysAllocString(u"kept");
  SAFEARRAY* array = SafeArrayCreateVector(VT_R4, 0, 4);
  struct Case {
    VARTYPE vt;
    void* target;
  };
  // A reference to a string or an array holds the address of the owner's pointer, one level above
  // the data, so these point at the local variables themselves.
  BSTR* textRef = &text;
  SAFEARRAY** arrayRef = &array;
  const Case cases[] = {{VT_BSTR | VT_BYREF, textRef}, {VT_ARRAY | VT_R4 | VT_BYREF, arrayRef}};
  for (const Case& c : cases) {
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = c.vt;
    ref.byref = c.target;
    EXPECT_EQ(VariantClear(&ref), S_OK);
    // Clearing resets the type alone and leaves the target untouched.
    EXPECT_EQ(ref.vt, VT_EMPTY);
  }
  // Both are still alive and whole (the sanitizer build would see a double free).
  EXPECT_EQ(com::View(text), u"kept");
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  SysFreeString(text);
}

// The locals of a test are destroyed before TearDown compares the live object counts, so a
// reference lost in either test below shows as an object left alive.
class VariantObjectTest : public comtest::BalancedTest {};

TEST_F(VariantObjectTest, InterfacesAreCountedThroughCopyAndClear) {
  auto object = comtest::RecordingDispatch::Make();
  // The count while only the smart pointer holds the object; the checks that follow are relative
  // to it.
  ULONG base = RefCount(object.get());
  {
    com::unique_variant v;
    v->vt = VT_DISPATCH;
    v->pdispVal = object.get();
    // Storing the raw pointer counts nothing, yet v releases it when cleared, so v needs a
    // reference of its own.
    object->AddRef();
    com::unique_variant copy;
    ASSERT_EQ(VariantCopy(copy.get(), v.get()), S_OK);
    EXPECT_EQ(copy->pdispVal, object.get());
    EXPECT_EQ(RefCount(object.get()), base + 2);
    // Copying over a value releases what it held.
    ASSERT_EQ(VariantCopy(copy.get(), v.get()), S_OK);
    // The second copy adds one reference and releases the one copy held, so the count stays at
    // base + 2: one for v and one for copy. Without the release it would be base + 3.
    EXPECT_EQ(RefCount(object.get()), base + 2);
    EXPECT_EQ(VariantClear(copy.get()), S_OK);
    EXPECT_EQ(RefCount(object.get()), base + 1);
  }
  EXPECT_EQ(RefCount(object.get()), base);
}

TEST_F(VariantObjectTest, InterfacesConvertByQueryAndNeverToValues) {
  auto object = comtest::RecordingDispatch::Make();
  ULONG base = RefCount(object.get());
  com::unique_variant unknown;
  unknown->vt = VT_UNKNOWN;
  unknown->punkVal = static_cast<IUnknown*>(object.get());
  // Pairs with the release that unknown makes at the end of the test.
  object->AddRef();
  {
    com::unique_variant dispatch;
    ASSERT_EQ(VariantChangeType(dispatch.get(), unknown.get(), 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(dispatch->pdispVal, static_cast<IDispatch*>(object.get()));
    // One reference is held by unknown and one by dispatch; back adds the third below. Both inner
    // variants give theirs up at the end of the block, which leaves base + 1.
    EXPECT_EQ(RefCount(object.get()), base + 2);
    com::unique_variant back;
    ASSERT_EQ(VariantChangeType(back.get(), dispatch.get(), 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(RefCount(object.get()), base + 3);
  }
  for (VARTYPE vt : {VT_I2, VT_I4, VT_R4, VT_BOOL, VT_BSTR, VT_ERROR}) {
    SCOPED_TRACE(vt);
    com::unique_variant dest;
    // VARIANT_NOVALUEPROP forbids asking an object for its default value, so there is nothing to
    // convert from. The refusal must not change the reference count either, as the check after the
    // loop shows.
    EXPECT_EQ(VariantChangeType(dest.get(), unknown.get(), VARIANT_NOVALUEPROP, vt), DISP_E_TYPEMISMATCH);
  }
  EXPECT_EQ(RefCount(object.get()), base + 1);
  // Converting in place gives up the old reference and holds the new one.
  ASSERT_EQ(VariantChangeType(unknown.get(), unknown.get(), 0, VT_DISPATCH), S_OK);
  // The query adds a reference for the new pointer and the old one is released, so the sum is
  // unchanged. Releasing twice would give base, releasing nothing base + 2.
  EXPECT_EQ(RefCount(object.get()), base + 1);
}

TEST(VariantTest, ArraysCopyDeeplyAndConvertOnlyToThemselves) {
  com::unique_variant v;
  v->vt = VT_ARRAY | VT_R4;
  // Lower bound 0 and three elements, so the valid indexes are 0 to 2 and the test writes the
  // middle one.
  v->parray = SafeArrayCreateVector(VT_R4, 0, 3);
  ASSERT_NE(v->parray, nullptr);
  LONG index = 1;
  float value = 2.5f;
  ASSERT_EQ(SafeArrayPutElement(v->parray, &index, &value), S_OK);

  com::unique_variant copy;
  ASSERT_EQ(VariantCopy(copy.get(), v.get()), S_OK);
  // Had the copy shared the pointer, both owners would destroy the same array.
  ASSERT_NE(copy->parray, v->parray);
  float read = 0;
  ASSERT_EQ(SafeArrayGetElement(copy->parray, &index, &read), S_OK);
  EXPECT_EQ(read, 2.5f);

  com::unique_variant same;
  ASSERT_EQ(VariantChangeType(same.get(), v.get(), 0, VT_ARRAY | VT_R4), S_OK);
  // Converting an array to its own type is a copy as well, with storage of its own.
  EXPECT_NE(same->parray, v->parray);
  // The last type is also an array and differs only in its elements: they are not converted one by
  // one.
  for (VARTYPE vt : {VARTYPE{VT_I4}, VARTYPE{VT_BSTR}, VARTYPE(VT_ARRAY | VT_I4)}) {
    SCOPED_TRACE(vt);
    com::unique_variant dest;
    EXPECT_EQ(VariantChangeType(dest.get(), v.get(), 0, vt), DISP_E_TYPEMISMATCH);
  }
  com::unique_variant number = Build(I4(1));
  // The other direction fails too: a single number does not become an array of one.
  EXPECT_EQ(VariantChangeType(number.get(), number.get(), 0, VT_ARRAY | VT_R4), DISP_E_TYPEMISMATCH);
}

TEST(VariantTest, ALockedArrayIsNotDestroyedByClear) {
  com::unique_variant v;
  v->vt = VT_ARRAY | VT_I2;
  v->parray = SafeArrayCreateVector(VT_I2, 0, 2);
  void* data = nullptr;
  // Access locks the array until the matching SafeArrayUnaccessData, and data may point into its
  // storage meanwhile, so destroying it now would leave that pointer dangling.
  ASSERT_EQ(SafeArrayAccessData(v->parray, &data), S_OK);
  EXPECT_EQ(VariantClear(v.get()), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v->vt, VT_ARRAY | VT_I2);  // still owns it
  // The lock has to go before v does, or the clear in its destructor would be refused like the one
  // above and the array would leak.
  ASSERT_EQ(SafeArrayUnaccessData(v->parray), S_OK);
  EXPECT_EQ(VariantClear(v.get()), S_OK);
}

TEST(VariantTest, OwnersHandOverAndClear) {
  com::unique_variant a;
  *a.put() = com::MakeVariantBstr(u"text");
  com::unique_variant b = std::move(a);
  // The source must be empty after the move, or both owners would free the same string.
  EXPECT_EQ(a->vt, VT_EMPTY);
  EXPECT_EQ(com::View(b->bstrVal), u"text");
  // From here the string belongs to raw, a plain VARIANT without a destructor, so the test clears
  // it by hand.
  VARIANT raw = b.release();
  EXPECT_EQ(b->vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&raw), S_OK);

  // Needs no clearing, because the null string checked below has nothing to free.
  VARIANT empty = com::MakeVariantBstr(u"");
  EXPECT_EQ(empty.vt, VT_BSTR);
  EXPECT_EQ(empty.bstrVal, nullptr);  // an empty text travels as a null BSTR
  EXPECT_EQ(com::MakeVariantBool(true).boolVal, VARIANT_TRUE);
  EXPECT_EQ(com::MakeVariantI2(-3).iVal, -3);
  // Exact comparison works because 0.5 has an exact binary form. None of these three values owns
  // memory, so the temporaries can be dropped uncleared.
  EXPECT_EQ(com::MakeVariantR4(0.5f).fltVal, 0.5f);
}

}  // namespace
