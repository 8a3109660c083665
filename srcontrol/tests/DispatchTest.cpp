// SPDX-License-Identifier: MIT
// Dispatch conformance: every property keeps its value in its declared type,
// puts convert by the automation rules, and malformed calls get COM's codes.

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "srcontrol/tests/CaseName.h"
#include "srcontrol/tests/ControlFixture.h"

namespace quorvane::sr::testing {
namespace {

using ::testing::HasSubstr;
using namespace dispid;

// Exercises the control through IDispatch: property gets and puts, value conversion, malformed
// calls, method arguments, name lookup and interface identity. The property tests walk one table
// built from kMembers, while conversions, call shapes, gains and periods are parameterised suites
// whose rows carry the expected code or result. Ordinary calls go through the com helpers or the
// fixture's put and get methods; tests that need unusual DISPPARAMS or the index of a bad argument
// fill the structure themselves and call Invoke directly. A raw Invoke takes its arguments
// last-first, whereas com::InvokeMethod is given them in declared order.
struct PropertyCase {
  DISPID id;
  VARTYPE type;
  bool writable;
};

// Results that a request leaves; a program only reads them.
bool Writable(DISPID id) { return id != Res_result && id != Message && id != Res_Sta_ioValue; }

// The type comes from kMembers but writability from Writable, so a new read-only property must be
// named there too, or the write test will try to put it.
const std::vector<PropertyCase> kProperties = [] {
  std::vector<PropertyCase> out;
  for (const MemberInfo& m : kMembers)
    if (m.kind == MemberKind::Property) out.push_back({m.id, m.type, Writable(m.id)});
  return out;
}();

TEST_F(ControlTest, EveryPropertyStartsEmptyInItsType) {
  // Without this count an empty or shortened table would let the loops pass with nothing checked.
  // Adding a property to kMembers means changing it.
  ASSERT_EQ(kProperties.size(), 23u);
  for (const PropertyCase& p : kProperties) {
    com::unique_variant value;
    ASSERT_EQ(com::GetProperty(control(), p.id, value.get()), S_OK) << p.id;
    EXPECT_EQ(value->vt, p.type) << p.id;
    if (p.type == VT_BSTR) {
      // SysStringLen gives 0 for a null BSTR as well, so a null and an allocated empty string both
      // pass.
      EXPECT_EQ(SysStringLen(value->bstrVal), 0u) << p.id;
    } else {
      EXPECT_EQ(p.type == VT_I2 ? value->iVal : value->lVal, 0) << p.id;
    }
  }
}

TEST_F(ControlTest, EveryWritablePropertyKeepsItsOwnValue) {
  // Distinct values, so a put landing in another property's slot shows.
  LONG next = 1000;
  // All puts finish before the first read, so a later put that overwrites an earlier slot is
  // caught too. Reading back after each put would miss that.
  for (const PropertyCase& p : kProperties) {
    if (!p.writable) continue;
    // With next at 1000 the letter is 'A' + 12, "text M"; letters repeat only after 26 steps, more
    // than the 23 properties. A VT_I2 property gets -1000 and a VT_I4 one 70000000, which does not
    // fit in 16 bits and so shows a truncated slot.
    if (p.type == VT_BSTR)
      PutText(p.id, u"text " + std::u16string(1, static_cast<char16_t>(u'A' + next % 26)));
    else
      PutI4(p.id, p.type == VT_I2 ? static_cast<SHORT>(-next) : next * 70000);
    // Counts writable rows only. The second loop has to skip the same rows in the same order to
    // arrive at the same values.
    ++next;
  }
  next = 1000;
  for (const PropertyCase& p : kProperties) {
    if (!p.writable) continue;
    com::unique_variant value;
    ASSERT_EQ(com::GetProperty(control(), p.id, value.get()), S_OK);
    ASSERT_EQ(value->vt, p.type) << p.id;
    if (p.type == VT_BSTR)
      EXPECT_EQ(com::ToUtf8(value->bstrVal), std::string("text ") + static_cast<char>('A' + next % 26)) << p.id;
    else if (p.type == VT_I2)
      EXPECT_EQ(value->iVal, -next) << p.id;
    else
      EXPECT_EQ(value->lVal, next * 70000) << p.id;
    ++next;
  }
}

TEST_F(ControlTest, ReadOnlyPropertiesRefusePuts) {
  for (const PropertyCase& p : kProperties) {
    if (p.writable) continue;
    // A read-only property answers as if the member did not exist for this kind of call, whatever
    // its type and the value put.
    EXPECT_EQ(com::PutProperty(control(), p.id, com::MakeVariantI4(7)), DISP_E_MEMBERNOTFOUND) << p.id;
  }
}

// One put of a value of another type than the property's.
struct ConversionCase {
  const char* name;
  DISPID id;
  // A factory, not a stored VARIANT: copying a VARIANT copies its BSTR pointer, so copies of a row
  // would share one string. Each test makes its own value when it runs.
  std::function<VARIANT()> value;
  // When this is a failure, number and text are ignored and the old value is expected instead.
  HRESULT hr;
  LONG number = 0;        // read back from an integer property
  const char* text = "";  // read back from a text property
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class ConversionTest : public ControlTest, public ::testing::WithParamInterface<ConversionCase> {};

// Seeds the property, puts the row's value through a raw Invoke, then reads back. Neither seed,
// "old" or 77, equals any row's expected result, so a put that reports success but stores nothing
// fails as well.
TEST_P(ConversionTest, PutConvertsOrRefusesAndKeepsTheOldValue) {
  const ConversionCase& c = GetParam();
  // Req_DLL_name is the only text property among the rows. A row for another one must extend this
  // test, or it would be seeded and read as a number.
  const bool text = c.id == Req_DLL_name;
  // A value to be kept when the put fails.
  if (text)
    PutText(c.id, u"old");
  else
    PutI4(c.id, 77);

  // This variant owns what the factory made. The copy in arg below is shallow and must not be
  // cleared, or a BSTR would be freed twice.
  com::unique_variant value;
  *value.put() = c.value();
  VARIANT arg = *value.get();
  // Automation passes a put's new value as an argument named DISPID_PROPERTYPUT; the ShapeTest
  // rows show that a put without that name is refused.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, &named, 1, 1};
  // 99 is no index into a single argument, so a 0 afterwards must have been written by Invoke.
  UINT argErr = 99;
  EXCEPINFO info{};
  EXPECT_EQ(
      control()->Invoke(c.id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, &info, &argErr),
      c.hr);
  // The index has a meaning only after a failed conversion, and with one argument it can only be
  // 0. Both overflow and type mismatch are held to this.
  if (FAILED(c.hr)) {
    EXPECT_EQ(argErr, 0u);
  }

  if (text)
    EXPECT_EQ(GetText(c.id), SUCCEEDED(c.hr) ? c.text : "old");
  else
    EXPECT_EQ(GetInteger(c.id), SUCCEEDED(c.hr) ? c.number : 77);
}

// Makes a new BSTR on each call. The caller has to clear the variant.
VARIANT Text(const char* text) { return com::MakeVariantBstr(com::FromUtf8(text)); }
// A variant of type vt whose value is all zero: a null BSTR or interface.
VARIANT Zero(VARTYPE vt) {
  VARIANT v{};
  v.vt = vt;
  return v;
}
// An allocated string of length zero, unlike the null BSTR from Zero(VT_BSTR). The rows expect
// both to be stored as empty text.
VARIANT EmptyText() {
  VARIANT v = Zero(VT_BSTR);
  v.bstrVal = SysAllocStringLen(nullptr, 0);
  return v;
}
// A by-reference argument; target must outlive the call.
VARIANT ByReference(VARTYPE vt, void* target) {
  // VariantClear leaves the target of a VT_BYREF variant alone, so the globals below survive the
  // clearing of each test's value.
  VARIANT v = Zero(vt | VT_BYREF);
  v.byref = target;
  return v;
}
// These targets live at namespace scope because the rows' lambdas run long after the table is
// built and capture nothing.
SHORT g_short = -321;
LONG g_long = 123456;
const com::unique_bstr g_text = com::MakeBstr(u"by reference");
// VT_BYREF with VT_BSTR needs the address of a BSTR variable, so the pointer gets one of its own;
// g_text stays the owner. It must be defined after g_text, since initialisation within a file runs
// from top to bottom.
BSTR g_textPointer = g_text.get();
// Passed as VT_VARIANT by reference, so the control has to look through the outer variant to find
// the I4 inside.
VARIANT g_variant = com::MakeVariantI4(-5);

// The I2 rows sit on the limits: 32767 and -32768 fit, while 40000 and -32769 overflow. Halves go
// to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. A true boolean becomes -1, the value of
// VARIANT_TRUE, not 1. Text that is no number is a type mismatch, not an overflow. Rows that
// expect a refusal leave number and text at their defaults.
INSTANTIATE_TEST_SUITE_P(
    Put, ConversionTest,
    ::testing::Values(
        ConversionCase{"I4IntoI2", Req_device, [] { return com::MakeVariantI4(-5); }, S_OK, -5},
        ConversionCase{"I4LargestForI2", Req_device, [] { return com::MakeVariantI4(32767); }, S_OK, 32767},
        ConversionCase{"I4SmallestForI2", Sel_chan_N, [] { return com::MakeVariantI4(-32768); }, S_OK, -32768},
        ConversionCase{"I4TooBigForI2", Req_device, [] { return com::MakeVariantI4(40000); }, DISP_E_OVERFLOW},
        ConversionCase{"I4TooSmallForI2", Sel_chan_N, [] { return com::MakeVariantI4(-32769); }, DISP_E_OVERFLOW},
        ConversionCase{"I2IntoI4", Req_op, [] { return com::MakeVariantI2(-2); }, S_OK, -2},
        ConversionCase{"SingleRoundsHalfToEven", Req_device, [] { return com::MakeVariantR4(2.5f); }, S_OK, 2},
        ConversionCase{"SingleRoundsHalfUp", Req_device, [] { return com::MakeVariantR4(3.5f); }, S_OK, 4},
        ConversionCase{"SingleTooBigForI4", Sel_buf_samples, [] { return com::MakeVariantR4(3e9f); }, DISP_E_OVERFLOW},
        ConversionCase{"TextIntoI2", Sel_chan_start, [] { return Text("12"); }, S_OK, 12},
        ConversionCase{"TextNotANumber", Sel_chan_start, [] { return Text("twelve"); }, DISP_E_TYPEMISMATCH},
        ConversionCase{"BoolIntoI4", Req_mode, [] { return com::MakeVariantBool(true); }, S_OK, -1},
        ConversionCase{"EmptyIntoI4", Req_mode, [] { return Zero(VT_EMPTY); }, S_OK, 0},
        ConversionCase{"InterfaceIntoI4", Req_mode, [] { return Zero(VT_UNKNOWN); }, DISP_E_TYPEMISMATCH},
        ConversionCase{"I4ByReference", Sel_buf_samples, [] { return ByReference(VT_I4, &g_long); }, S_OK, 123456},
        ConversionCase{"I2ByReference", Req_device, [] { return ByReference(VT_I2, &g_short); }, S_OK, -321},
        ConversionCase{"VariantByReference", Req_device, [] { return ByReference(VT_VARIANT, &g_variant); }, S_OK, -5},
        ConversionCase{"NumberIntoText", Req_DLL_name, [] { return com::MakeVariantI4(42); }, S_OK, 0, "42"},
        ConversionCase{"NullText", Req_DLL_name, [] { return Zero(VT_BSTR); }, S_OK, 0, ""},
        ConversionCase{"EmptyText", Req_DLL_name, EmptyText, S_OK, 0, ""},
        ConversionCase{"EmptyIntoText", Req_DLL_name, [] { return Zero(VT_EMPTY); }, S_OK, 0, ""},
        ConversionCase{"TextByReference", Req_DLL_name, [] { return ByReference(VT_BSTR, &g_textPointer); }, S_OK, 0,
                       "by reference"},
        ConversionCase{"InterfaceIntoText", Req_DLL_name, [] { return Zero(VT_UNKNOWN); }, DISP_E_TYPEMISMATCH}),
    [](const auto& info) { return std::string(info.param.name); });

// A raw Invoke with arguments of the given count, named ones first.
struct ShapeCase {
  const char* name;
  DISPID id;
  WORD flags;
  UINT args;
  // Becomes rgdispidNamedArgs. It may be longer than args, which is itself one of the malformed
  // shapes.
  std::vector<DISPID> named;
  HRESULT hr;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ShapeTest : public ControlTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeTest, AnswersTheStandardCode) {
  const ShapeCase& c = GetParam();
  // A plain I4 of 1 converts to Req_op's type, so the flags, counts and names decide the answer,
  // not the value. Nothing here needs clearing.
  std::vector<VARIANT> args(c.args, com::MakeVariantI4(1));
  // Copied because DISPPARAMS takes a pointer to non-const ids and the test parameter is const.
  std::vector<DISPID> named = c.named;
  DISPPARAMS params{args.empty() ? nullptr : args.data(), named.empty() ? nullptr : named.data(), c.args,
                    static_cast<UINT>(named.size())};
  com::unique_variant result;
  // The exception and argument-index pointers are null here, so Invoke must also manage without
  // them when it refuses a call.
  EXPECT_EQ(control()->Invoke(c.id, GUID_NULL, LOCALE_USER_DEFAULT, c.flags, &params, result.get(), nullptr, nullptr),
            c.hr);
}

constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;
constexpr WORD kCall = DISPATCH_METHOD;

// Several rows have more than one fault and so fix the order of the checks. A get with one named
// argument answers DISP_E_NONAMEDARGS, not a bad count, and so does a put with two names for two
// values; two values with one name is a bad count. More names than arguments is E_INVALIDARG
// before either. Get and method flags may come together, since some callers cannot tell the two
// apart, but put cannot be combined with get.
INSTANTIATE_TEST_SUITE_P(
    Invoke, ShapeTest,
    ::testing::Values(
        ShapeCase{"UnknownMember", 999, kGet, 0, {}, DISP_E_MEMBERNOTFOUND},
        ShapeCase{"UnknownSmallMember", 1, kGet, 0, {}, DISP_E_MEMBERNOTFOUND},
        ShapeCase{"UnknownNegativeMember", -551, kCall, 0, {}, DISP_E_MEMBERNOTFOUND},
        ShapeCase{"ValueMember", DISPID_VALUE, kGet, 0, {}, DISP_E_MEMBERNOTFOUND},
        ShapeCase{"EventIdIsNoMember", OnUserBreak, kCall, 0, {}, DISP_E_MEMBERNOTFOUND},
        ShapeCase{"Get", Req_op, kGet, 0, {}, S_OK}, ShapeCase{"GetAsMethodToo", Req_op, kGet | kCall, 0, {}, S_OK},
        ShapeCase{"PropertyAsMethod", Req_op, kCall, 0, {}, DISP_E_MEMBERNOTFOUND},
        ShapeCase{"NoFlags", Req_op, 0, 0, {}, DISP_E_MEMBERNOTFOUND},
        ShapeCase{"PutRef", Req_op, DISPATCH_PROPERTYPUTREF, 1, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND},
        ShapeCase{"PutAndGet", Req_op, kPut | kGet, 1, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND},
        ShapeCase{"GetWithArgument", Req_op, kGet, 1, {}, DISP_E_BADPARAMCOUNT},
        ShapeCase{"GetWithNamedArgument", Req_op, kGet, 1, {5}, DISP_E_NONAMEDARGS},
        ShapeCase{"Put", Req_op, kPut, 1, {DISPID_PROPERTYPUT}, S_OK},
        ShapeCase{"PutUnnamed", Req_op, kPut, 1, {}, DISP_E_PARAMNOTFOUND},
        ShapeCase{"PutOtherName", Req_op, kPut, 1, {5}, DISP_E_PARAMNOTFOUND},
        ShapeCase{"PutWithoutValue", Req_op, kPut, 0, {}, DISP_E_PARAMNOTFOUND},
        ShapeCase{"PutTwoValues", Req_op, kPut, 2, {DISPID_PROPERTYPUT}, DISP_E_BADPARAMCOUNT},
        ShapeCase{"PutMoreNames", Req_op, kPut, 2, {DISPID_PROPERTYPUT, 0}, DISP_E_NONAMEDARGS},
        ShapeCase{"PutReadOnly", Res_result, kPut, 1, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND},
        ShapeCase{"Call", Refresh, kCall, 0, {}, S_OK}, ShapeCase{"CallAsGetToo", Refresh, kCall | kGet, 0, {}, S_OK},
        ShapeCase{"MethodAsProperty", Refresh, kGet, 0, {}, DISP_E_MEMBERNOTFOUND},
        ShapeCase{"PutMethod", ConvertGainToCode, kPut, 1, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND},
        ShapeCase{"CallWithExtraArgument", Refresh, kCall, 1, {}, DISP_E_BADPARAMCOUNT},
        ShapeCase{"CallWithoutArgument", ConvertGainToCode, kCall, 0, {}, DISP_E_BADPARAMCOUNT},
        ShapeCase{"CallWithTooFew", CopyBufferToArray, kCall, 6, {}, DISP_E_BADPARAMCOUNT},
        ShapeCase{"CallWithNamedArgument", ConvertGainToCode, kCall, 1, {0}, DISP_E_NONAMEDARGS},
        ShapeCase{"MoreNamesThanArguments", Req_op, kPut, 1, {DISPID_PROPERTYPUT, 1}, E_INVALIDARG}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, InvokeChecksInterfaceAndParameters) {
  // Any IID but the null one will do, as Invoke's interface parameter is reserved.
  constexpr IID kOther{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  com::unique_variant result;
  EXPECT_EQ(control()->Invoke(Req_op, kOther, 0, kGet, &none, result.get(), nullptr, nullptr), DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(control()->Invoke(Req_op, GUID_NULL, 0, kGet, nullptr, result.get(), nullptr, nullptr), E_INVALIDARG);
  // Claims one argument but gives no array. Refresh with a real extra argument answers
  // DISP_E_BADPARAMCOUNT, so E_INVALIDARG shows that the null array is noticed before the count is
  // compared.
  DISPPARAMS missing{nullptr, nullptr, 1, 0};
  EXPECT_EQ(control()->Invoke(dispid::Refresh, GUID_NULL, 0, kCall, &missing, nullptr, nullptr, nullptr), E_INVALIDARG);
  // A get whose caller takes no result is still answered.
  EXPECT_EQ(control()->Invoke(Req_op, GUID_NULL, 0, kGet, &none, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(ControlTest, BadArgumentTypeNamesItsIndexInRgvarg) {
  // Arguments sit last-first: the first of two is rgvarg[1].
  VARIANT args[] = {com::MakeVariantR4(0.01f), Text("clock")};
  DISPPARAMS params{args, nullptr, 2, 0};
  com::unique_variant result;
  UINT argErr = 99;
  EXPECT_EQ(control()->Invoke(ConvertPeriodToTicks, GUID_NULL, 0, kCall, &params, result.get(), nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  // The text stands for the channel, the first declared argument, hence index 1.
  EXPECT_EQ(argErr, 1u);
  // Frees the text before its slot is reused; the number in the other slot owns nothing.
  VariantClear(&args[1]);

  // The reverse case: the channel is good and the period is text, so the index must now be 0.
  args[0] = Text("soon");
  args[1] = com::MakeVariantI2(253);
  // Reset because the previous call left 1 here, and a stale value must not pass for an answer.
  argErr = 99;
  EXPECT_EQ(control()->Invoke(ConvertPeriodToTicks, GUID_NULL, 0, kCall, &params, result.get(), nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  VariantClear(&args[0]);

  args[0] = com::MakeVariantR4(0.01f);
  // 70000 does not fit the SHORT channel, so the call fails in conversion with DISP_E_OVERFLOW
  // before the channel can be looked up and raised as unknown. argErr still holds 0 from the call
  // before, so the 1 expected below is a fresh answer.
  args[1] = com::MakeVariantI4(70000);
  EXPECT_EQ(control()->Invoke(ConvertPeriodToTicks, GUID_NULL, 0, kCall, &params, result.get(), nullptr, &argErr),
            DISP_E_OVERFLOW);
  EXPECT_EQ(argErr, 1u);
}

TEST_F(ControlTest, MethodsTakeArgumentsByReference) {
  SHORT channel = 253;
  FLOAT period = 0.01f;
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  // The channel comes first here, in declared order, because InvokeMethod takes arguments that
  // way; in the raw calls above it is args[1].
  args[0].vt = VT_I2 | VT_BYREF;
  args[0].piVal = &channel;
  args[1].vt = VT_R4 | VT_BYREF;
  args[1].pfltVal = &period;
  com::unique_variant ticks;
  ASSERT_EQ(com::InvokeMethod(control(), ConvertPeriodToTicks, args, ticks.get()), S_OK);
  EXPECT_EQ(ticks->vt, VT_I4);
  // One tick is a microsecond. 0.01f lies slightly below 0.01, about 9999.9998 ticks, so
  // truncating in double precision would give 9999.
  EXPECT_EQ(ticks->lVal, 10000);
}

struct GainCase {
  float gain;
  SHORT code;  // -1: the board has no such gain
};

class GainTest : public ControlTest, public ::testing::WithParamInterface<GainCase> {};

// An accepted gain must come back as a VT_I2 code. A refused one must raise DISP_E_EXCEPTION with
// source, text and a nonzero scode filled in, not return -1, which is only this table's mark for a
// refusal.
TEST_P(GainTest, ConvertsGainToCodeOrRaises) {
  VARIANT args[] = {com::MakeVariantR4(GetParam().gain)};
  com::unique_variant code;
  com::InvokeFailure failure;
  const HRESULT hr = com::InvokeMethod(control(), ConvertGainToCode, args, code.get(), &failure);
  if (GetParam().code >= 0) {
    ASSERT_EQ(hr, S_OK) << failure.description;
    EXPECT_EQ(code->vt, VT_I2);
    EXPECT_EQ(code->iVal, GetParam().code);
  } else {
    ASSERT_EQ(hr, DISP_E_EXCEPTION);
    EXPECT_EQ(failure.source, "QuorvaneSR");
    EXPECT_THAT(failure.description, HasSubstr("The board has no gain of"));
    EXPECT_NE(failure.scode, 0);
  }
}

// Gains 1, 2, 4 and 8 take codes 0 to 3 and their negatives the same plus 4, so -4 is 2 + 4 = 6.
// 1.5 is refused, not rounded to a neighbour, and NaN, which equals nothing, must not slip through
// as a match.
INSTANTIATE_TEST_SUITE_P(Gains, GainTest,
                         ::testing::Values(GainCase{1, 0}, GainCase{2, 1}, GainCase{4, 2}, GainCase{8, 3},
                                           GainCase{-1, 4}, GainCase{-2, 5}, GainCase{-4, 6}, GainCase{-8, 7},
                                           GainCase{3, -1}, GainCase{0, -1}, GainCase{16, -1}, GainCase{1.5f, -1},
                                           GainCase{std::numeric_limits<float>::quiet_NaN(), -1}),
                         [](const auto& info) {
                           const GainCase& c = info.param;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so signs and decimal points have to be spelled out.
                           return "Gain" + Spelled(c.gain) + (c.code >= 0 ? "Code" + Spelled(c.code) : "Refused");
                         });

struct PeriodCase {
  SHORT channel;
  float seconds;
  LONG ticks;           // when accepted
  // Null marks an accepted period; otherwise a fragment that the raised description must contain.
  const char* refusal;  // otherwise
};

class PeriodTest : public ControlTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(PeriodTest, ConvertsPeriodToTicksOrRaises) {
  const PeriodCase& c = GetParam();
  VARIANT args[] = {com::MakeVariantI2(c.channel), com::MakeVariantR4(c.seconds)};
  com::unique_variant ticks;
  com::InvokeFailure failure;
  const HRESULT hr = com::InvokeMethod(control(), ConvertPeriodToTicks, args, ticks.get(), &failure);
  // The refusal text, not ticks, selects the branch, so the 0 in the refused rows is never
  // compared.
  if (!c.refusal) {
    ASSERT_EQ(hr, S_OK) << failure.description;
    EXPECT_EQ(ticks->vt, VT_I4);
    EXPECT_EQ(ticks->lVal, c.ticks);
  } else {
    ASSERT_EQ(hr, DISP_E_EXCEPTION);
    EXPECT_EQ(failure.source, "QuorvaneSR");
    EXPECT_THAT(failure.description, HasSubstr(c.refusal));
  }
}

// At a million ticks a second, 2147 s gives 2147000000, just under the LONG limit of 2147483647,
// while 3000 s would need 3000000000 and is too long. 1e-7 s is a tenth of a tick and is refused,
// not rounded to 0. Infinity gets the positive-number message, not the too-long one.
INSTANTIATE_TEST_SUITE_P(
    Periods, PeriodTest,
    ::testing::Values(PeriodCase{253, 0.01f, 10000, nullptr}, PeriodCase{253, 1e-6f, 1, nullptr},
                      PeriodCase{253, 0.5f, 500000, nullptr}, PeriodCase{253, 2147.0f, 2147000000, nullptr},
                      PeriodCase{253, 3000.0f, 0, "too long"}, PeriodCase{253, 1e-7f, 0, "less than one tick"},
                      PeriodCase{253, 0.0f, 0, "must be a positive number of seconds, not 0"},
                      PeriodCase{253, -0.01f, 0, "not -0.01"},
                      PeriodCase{253, std::numeric_limits<float>::infinity(), 0, "must be a positive number"},
                      PeriodCase{253, std::numeric_limits<float>::quiet_NaN(), 0, "must be a positive number"},
                      PeriodCase{12, 0.01f, 0, "Clock channel 12 is unknown"}),
    [](const auto& info) { return "Channel" + Spelled(info.param.channel) + "Seconds" + Spelled(info.param.seconds); });

TEST_F(ControlTest, NamesResolveWithoutRegardToCase) {
  struct {
    const char16_t* name;
    DISPID id;
  } const names[] = {{u"Req_DLL_name", Req_DLL_name},       {u"req_dll_NAME", Req_DLL_name},
                     {u"Refresh", dispid::Refresh},         {u"COPYBUFFERTOARRAY", CopyBufferToArray},
                     {u"Res_Sta_ioValue", Res_Sta_ioValue}, {u"Evt_Tim_type", Evt_Tim_type}};
  for (const auto& n : names) {
    // GetIDsOfNames takes non-const strings though they are input only; the cast is sound only
    // while the control does not write to them, as these are literals.
    LPOLESTR name = const_cast<LPOLESTR>(n.name);
    DISPID id = 0;
    EXPECT_EQ(control()->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, n.id);
  }

  // One letter short of a real name, so a lookup that matched prefixes would be caught.
  std::u16string unknownName = u"Req_DLL_nam";
  std::u16string method = u"ConvertGainToCode", argument = u"gain";
  LPOLESTR one[] = {unknownName.data()};
  DISPID id = 0;
  EXPECT_EQ(control()->GetIDsOfNames(GUID_NULL, one, 1, 0, &id), DISP_E_UNKNOWNNAME);
  // A failed lookup must overwrite the 0 with DISPID_UNKNOWN.
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // A member name followed by a parameter name. Parameters have no ids here, so the call fails as
  // a whole, yet the member's own id is still filled in.
  LPOLESTR two[] = {method.data(), argument.data()};
  DISPID ids[2] = {};
  EXPECT_EQ(control()->GetIDsOfNames(GUID_NULL, two, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], ConvertGainToCode);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST_F(ControlTest, AnswersItsInterfacesWithOneIdentity) {
  com::ComPtr<IDispatch> object(control());
  const IID* iids[] = {&IDispatch::iid, &DIID_IQuorvaneSR, &IPersistStreamInit::iid, &IPersist::iid,
                       &IConnectionPointContainer::iid};
  // COM requires every interface of an object to lead to the same IUnknown pointer; callers
  // compare that pointer to tell objects apart.
  const auto identity = object.query<IUnknown>();
  for (const IID* iid : iids) {
    com::ComPtr<IUnknown> answer;
    ASSERT_EQ(object->QueryInterface(*iid, answer.put_void()), S_OK) << com::FormatGuid(*iid);
    EXPECT_EQ(answer.query<IUnknown>().get(), identity.get());
  }
  com::ComPtr<IUnknown> none;
  // The events interface is one the control calls on its listeners, not one it implements, so it
  // is reached through a connection point only.
  EXPECT_EQ(object->QueryInterface(DIID_IQuorvaneSREvents, none.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(none);

  auto container = object.query<IConnectionPointContainer>();
  com::ComPtr<IConnectionPoint> point;
  // The reverse holds for the incoming interface: it is answered by QueryInterface but has no
  // connection point.
  EXPECT_EQ(container->FindConnectionPoint(DIID_IQuorvaneSR, point.put()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(DIID_IQuorvaneSREvents, point.put()), S_OK);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID_IQuorvaneSREvents);
}

}  // namespace
}  // namespace quorvane::sr::testing
