// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/com/DispatchCall.h"
#include "platform/com/tests/Support.h"

namespace {

using comtest::RecordingDispatch;

// Tests the helpers that call an IDispatch object: InvokeMethod, GetProperty, PutProperty and
// ClearExcepInfo. Callers give arguments in natural order; the helpers reverse them for
// DISPPARAMS, call Invoke, and turn a failure into an InvokeFailure with texts and an argument
// index. RecordingDispatch notes what arrived and can be told to fail, while CoercingDispatch
// alters its argument in place to show that the caller's value is left alone. The other theme is
// ownership: who frees strings, references and exception texts.
class DispatchCallTest : public comtest::BalancedTest {};

TEST_F(DispatchCallTest, MethodArgumentsGoLastFirst) {
  auto object = RecordingDispatch::Make();
  LONG filled = 0;
  // Three different types make the order visible: I2, I4, reference goes in, and reference, I4, I2
  // must arrive.
  VARIANT args[3] = {com::MakeVariantI2(1), com::MakeVariantI4(2), {}};
  VariantInit(&args[2]);
  args[2].vt = VT_I4 | VT_BYREF;
  args[2].plVal = &filled;
  // The recorder writes this value through the reference it receives. It reaches filled only if
  // the helper passes the pointer on and does not copy the number behind it.
  object->writeBack = 55;
  com::unique_variant result;
  ASSERT_EQ(com::InvokeMethod(object.get(), 168, args, result.put()), S_OK);

  ASSERT_EQ(object->calls.size(), 1u);
  const RecordingDispatch::Call& call = object->calls[0];
  EXPECT_EQ(call.member, 168);
  EXPECT_EQ(call.flags, DISPATCH_METHOD);
  EXPECT_EQ(call.argTypes, (std::vector<VARTYPE>{VT_I4 | VT_BYREF, VT_I4, VT_I2}));
  // Of the reversed arguments, index 1 is the middle one and stays in place, while index 2 holds
  // the caller's first.
  EXPECT_EQ(call.argValues[1], 2);
  EXPECT_EQ(call.argValues[2], 1);
  EXPECT_TRUE(call.named.empty());
  EXPECT_EQ(filled, 55);  // the reference stayed a reference
  EXPECT_EQ(result->vt, VT_I4);
  EXPECT_EQ(result->lVal, 7);
}

TEST_F(DispatchCallTest, MethodWithoutArgumentsOrResult) {
  auto object = RecordingDispatch::Make();
  ASSERT_EQ(com::InvokeMethod(object.get(), DISPID_REFRESH, {}, nullptr), S_OK);
  ASSERT_EQ(object->calls.size(), 1u);
  EXPECT_EQ(object->calls[0].member, DISPID_REFRESH);
  EXPECT_TRUE(object->calls[0].argTypes.empty());
}

TEST_F(DispatchCallTest, PropertyPutNamesItsOneArgument) {
  auto object = RecordingDispatch::Make();
  com::unique_variant value;
  *value.put() = com::MakeVariantBstr(u"driver");
  ASSERT_EQ(com::PutProperty(object.get(), 2, *value.get()), S_OK);
  const RecordingDispatch::Call& call = object->calls.at(0);
  EXPECT_EQ(call.member, 2);
  EXPECT_EQ(call.flags, DISPATCH_PROPERTYPUT);
  EXPECT_EQ(call.argTypes, std::vector<VARTYPE>{VT_BSTR});
  // Automation requires the new value of a property put to be a named argument with the identifier
  // DISPID_PROPERTYPUT; many objects refuse a put without it.
  EXPECT_EQ(call.named, std::vector<DISPID>{DISPID_PROPERTYPUT});
  EXPECT_EQ(com::View(value->bstrVal), u"driver");  // still the caller's
}

// A callee that coerces its argument in place to the type it takes, as COM's
// rules allow a callee to: what the argument held is freed or released by
// the callee, and what it holds afterwards is the callee's new value.
class CoercingDispatch final : public com::Object<CoercingDispatch, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    VARIANT& arg = params->rgvarg[0];
    // A plain struct copy that owns nothing. After the coercion its string or object pointer may
    // be dead, so tests may compare it but not follow it.
    received = arg;
    // The text has to be copied before the coercion below, which frees the string.
    if (arg.vt == VT_BSTR) receivedText = com::View(arg.bstrVal);
    // Source and destination are the same variant, so the old content is freed or released and the
    // new content takes its place.
    return VariantChangeType(&arg, &arg, 0, takes);
  }

  VARTYPE takes = VT_I4;
  VARIANT received{};  // the argument as it came, before the coercion
  std::u16string receivedText;
};

TEST_F(DispatchCallTest, APutsValueStaysTheCallersWhenTheCalleeCoercesItsArgumentInPlace) {
  auto target = RecordingDispatch::Make();
  struct Case {
    const char* name;
    std::function<VARIANT()> make;
    VARTYPE takes;
  };
  // The cases cover the three ways ownership can go wrong: a string the callee frees, a string it
  // creates, and an object reference it releases and replaces.
  const Case cases[] = {
      {"string to number", [] { return com::MakeVariantBstr(u"12"); }, VT_I4},
      {"number to string", [] { return com::MakeVariantI4(12); }, VT_BSTR},
      {"dispatch to unknown",
       [&] {
         VARIANT v;
         VariantInit(&v);
         v.vt = VT_DISPATCH;
         v.pdispVal = target.get();
         // The variant's owner releases the object when it clears the variant, so the variant
         // needs a reference of its own.
         target->AddRef();
         return v;
       },
       VT_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto object = CoercingDispatch::Make();
    object->takes = c.takes;
    com::unique_variant value;
    *value.put() = c.make();
    // Another plain copy, kept only to compare type and pointer afterwards; it must not be
    // cleared, as value still owns the content.
    const VARIANT before = *value.get();
    // Taken after value was made, so in the dispatch case the count is 2: one for target and one
    // for value.
    const ULONG references = comtest::RefCount(target.get());
    // The helper has to give the callee a copy that it clears itself afterwards. Passing the
    // caller's variant bit by bit would free the string twice, once in the callee and once in
    // value.
    ASSERT_EQ(com::PutProperty(object.get(), 2, *value.get()), S_OK);
    EXPECT_EQ(object->received.vt, before.vt);
    EXPECT_EQ(value->vt, before.vt);
    if (before.vt == VT_BSTR) {
      // The callee freed the string it was given: not the caller's.
      EXPECT_NE(object->received.bstrVal, before.bstrVal);
      EXPECT_EQ(object->receivedText, u"12");
      EXPECT_EQ(value->bstrVal, before.bstrVal);
      EXPECT_EQ(com::View(value->bstrVal), u"12");
    }
    if (before.vt == VT_I4) {
      EXPECT_EQ(value->lVal, 12);
    }
    // Neither the reference the callee released nor the one it took
    // is the caller's to lose or keep.
    EXPECT_EQ(comtest::RefCount(target.get()), references);
  }
  // With the variants of all cases gone, only target's own reference may remain.
  EXPECT_EQ(comtest::RefCount(target.get()), 1u);
}

TEST_F(DispatchCallTest, PropertyGetHasNoArguments) {
  auto object = RecordingDispatch::Make();
  com::unique_variant result;
  *result.put() = com::MakeVariantBstr(u"replaced");  // cleared, not leaked
  // The result goes in holding a string, which GetProperty has to clear before the new value
  // overwrites the pointer.
  ASSERT_EQ(com::GetProperty(object.get(), 3, result.get()), S_OK);
  const RecordingDispatch::Call& call = object->calls.at(0);
  EXPECT_EQ(call.flags, DISPATCH_PROPERTYGET);
  EXPECT_TRUE(call.argTypes.empty());
  EXPECT_TRUE(call.named.empty());
  EXPECT_EQ(result->lVal, 7);
}

TEST_F(DispatchCallTest, ExceptionTextsReachTheCallerAndAreFreed) {
  // An object may fill in its error texts at once or leave a callback in EXCEPINFO for the caller
  // to run first. Both ways must give the same InvokeFailure.
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred fill-in" : "filled at once");
    auto object = RecordingDispatch::Make();
    object->failWith = DISP_E_EXCEPTION;
    object->deferred = deferred;
    com::InvokeFailure failure;
    EXPECT_EQ(com::InvokeMethod(object.get(), 5, {}, nullptr, &failure), DISP_E_EXCEPTION);
    EXPECT_EQ(failure.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(failure.source, "Recorder");
    EXPECT_EQ(failure.description, "Told to fail");
    EXPECT_EQ(failure.scode, E_FAIL);
    // Without a failure to fill, the texts must still be freed (the sanitizer sees a leak otherwise).
    EXPECT_EQ(com::PutProperty(object.get(), 5, com::MakeVariantI4(1)), DISP_E_EXCEPTION);
  }
}

TEST_F(DispatchCallTest, BadArgumentIndexIsGivenInTheCallersOrder) {
  struct Case {
    HRESULT hr;
    UINT argErr;  // as the object reports it, in rgvarg's order
    UINT expected;
  };
  // With three arguments, index i in rgvarg is 2 - i for the caller: 0 becomes 2, 2 becomes 0 and
  // 1 stays 1. The index counts only for type mismatch and parameter not found, so E_FAIL with 1
  // still gives 0.
  const Case cases[] = {{DISP_E_TYPEMISMATCH, 0, 2},
                        {DISP_E_TYPEMISMATCH, 2, 0},
                        {DISP_E_PARAMNOTFOUND, 1, 1},
                        {DISP_E_TYPEMISMATCH, 9, 0} /* out of range: ignored */,
                        {E_FAIL, 1, 0}};
  for (const Case& c : cases) {
    auto object = RecordingDispatch::Make();
    object->failWith = c.hr;
    object->badArg = c.argErr;
    VARIANT args[3] = {com::MakeVariantI2(1), com::MakeVariantI2(2), com::MakeVariantI2(3)};
    com::InvokeFailure failure;
    EXPECT_EQ(com::InvokeMethod(object.get(), 1, args, nullptr, &failure), c.hr);
    EXPECT_EQ(failure.hr, c.hr);
    EXPECT_EQ(failure.argErr, c.expected) << std::hex << c.hr << " " << c.argErr;
    EXPECT_TRUE(failure.description.empty());
  }
}

TEST_F(DispatchCallTest, NullObjectIsRefused) {
  com::unique_variant result;
  EXPECT_EQ(com::InvokeMethod(nullptr, 1, {}, nullptr), E_POINTER);
  EXPECT_EQ(com::GetProperty(nullptr, 1, result.get()), E_POINTER);
  EXPECT_EQ(com::PutProperty(nullptr, 1, com::MakeVariantI4(1)), E_POINTER);
  auto object = RecordingDispatch::Make();
  EXPECT_EQ(com::GetProperty(object.get(), 1, nullptr), E_POINTER);
  // A null result is refused before the object is called, so a property getter with side effects
  // does not run for nothing.
  EXPECT_TRUE(object->calls.empty());
}

TEST(ExcepInfoTest, ClearFreesAndZeroes) {
  EXCEPINFO info{};
  RecordingDispatch::FillIn(&info);
  // Set by hand so that the check for 0 below shows the whole structure is reset, not just its
  // strings.
  info.scode = E_FAIL;
  com::ClearExcepInfo(&info);
  EXPECT_EQ(info.bstrSource, nullptr);
  EXPECT_EQ(info.bstrDescription, nullptr);
  EXPECT_EQ(info.bstrHelpFile, nullptr);
  EXPECT_EQ(info.scode, 0);
  // Null is accepted and does nothing.
  com::ClearExcepInfo(nullptr);
}

}  // namespace
