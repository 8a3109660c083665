// SPDX-License-Identifier: MIT
#pragma once
// Expected dispatch calls as a table, checked against what the recording
// control saw:
//   EXPECT_TRUE(InvokesAre(recorder.InvokesSince(mark), {
//       {1, PUT, dispid::Req_DLL_name, VT_BSTR, u"qmb6080s"},
//       {1, CALL, dispid::Refresh},
//       {1, GET, dispid::Res_result},
//   }));
// A mismatch prints where it is, the whole recorded sequence and the table.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "testing/RecordingControl.h"

namespace recording {

enum Op { GET, PUT, CALL };

// Matches any value of the expected VARTYPE.
struct AnyValue {};
inline constexpr AnyValue kAny{};

// A variant passed by reference that held an array when the call was made.
struct ArrayRef {
  VARTYPE vt = VT_ARRAY | VT_R4;
  LONG lower = 0;
  LONG upper = -1;
  const VARIANT* address = nullptr;  // nullptr: anywhere
  bool zeroFilled = false;
};

// An expected value. A single-precision argument compares as single, so
// 0.01f and the 0.01f sent match.
class Want {
 public:
  Want(int v) : v_(static_cast<long long>(v)) {}
  Want(long long v) : v_(v) {}
  Want(float v) : v_(static_cast<double>(v)) {}
  Want(double v) : v_(v) {}
  Want(const char16_t* text) : v_(std::u16string(text)) {}
  Want(std::u16string text) : v_(std::move(text)) {}
  Want(std::nullptr_t) : v_(NullText{}) {}
  Want(NullText) : v_(NullText{}) {}
  Want(AnyValue) : v_(AnyValue{}) {}
  Want(ArrayRef ref) : v_(std::move(ref)) {}

  bool Matches(VARTYPE vt, const Value& actual) const;
  std::string Describe() const;

 private:
  std::variant<long long, double, std::u16string, NullText, AnyValue, ArrayRef> v_;
};

struct ExpectedArg {
  VARTYPE vt;
  Want value;
};

struct ExpectedCall {
  ExpectedCall(int instance, Op op, DISPID id) : instance(instance), op(op), dispid(id) {}
  ExpectedCall(int instance, Op op, DISPID id, VARTYPE vt, Want value)
      : instance(instance), op(op), dispid(id), args{{vt, std::move(value)}} {}
  ExpectedCall(int instance, Op op, DISPID id, std::vector<ExpectedArg> args)
      : instance(instance), op(op), dispid(id), args(std::move(args)) {}

  int instance;
  Op op;
  DISPID dispid;
  std::vector<ExpectedArg> args;
};

std::string Describe(const ExpectedCall& call);
// Whether one recorded Invoke is that call: object, DISPID, flags, named
// arguments, and each argument's VARTYPE and value.
bool Matches(const ExpectedCall& expected, const Call& actual);

::testing::AssertionResult InvokesAre(const std::vector<Call>& actual, const std::vector<ExpectedCall>& expected);

// The first count rows of a table: what a handler should have made when its
// call at that place failed.
std::vector<ExpectedCall> Prefix(const std::vector<ExpectedCall>& calls, std::size_t count);

}  // namespace recording
