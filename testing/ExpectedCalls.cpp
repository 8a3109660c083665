// SPDX-License-Identifier: MIT
#include "testing/ExpectedCalls.h"

#include <algorithm>
#include <sstream>

#include "control/QuorvaneSRIds.h"

namespace recording {

namespace {

// Narrowing both sides lets a wanted double 0.01 match a recorded 0.01f, which widens to about
// 0.00999999978 and would fail a double comparison. Other types compare exactly, with no
// tolerance.
bool SameReal(VARTYPE vt, double want, double got) {
  if ((vt & VT_TYPEMASK) == VT_R4) return static_cast<float>(want) == static_cast<float>(got);
  return want == got;
}

// The VARTYPE and both bounds must be equal; a null address in the wanted reference accepts an
// array at any address. The default bounds 0 and -1 describe an empty array.
bool MatchesRef(const ArrayRef& want, const Value& actual) {
  const auto* ref = std::get_if<VariantRef>(&actual);
  if (!ref) return false;
  if (want.address && want.address != ref->address) return false;
  if (ref->vt != want.vt || ref->lower != want.lower || ref->upper != want.upper) return false;
  // An empty array passes this test. Leaving zeroFilled false doesn't demand nonzero elements; it
  // leaves the contents unchecked.
  if (want.zeroFilled) return std::all_of(ref->elements.begin(), ref->elements.end(), [](double e) { return e == 0; });
  return true;
}

}  // namespace

// The recorded value must hold the same alternative as the wanted one, so an integer 1 never
// matches a double 1.0. The VARTYPE matters here only for reals, where it selects the precision;
// the caller has already compared it.
bool Want::Matches(VARTYPE vt, const Value& actual) const {
  struct Visitor {
    VARTYPE vt;
    const Value& actual;
    bool operator()(long long v) const {
      const auto* got = std::get_if<long long>(&actual);
      return got && *got == v;
    }
    bool operator()(double v) const {
      const auto* got = std::get_if<double>(&actual);
      return got && SameReal(vt, v, *got);
    }
    bool operator()(const std::u16string& v) const {
      const auto* got = std::get_if<std::u16string>(&actual);
      return got && *got == v;
    }
    bool operator()(NullText) const { return std::holds_alternative<NullText>(actual); }
    bool operator()(AnyValue) const { return true; }
    bool operator()(const ArrayRef& v) const { return MatchesRef(v, actual); }
  };
  return std::visit(Visitor{vt, actual}, v_);
}

std::string Want::Describe() const {
  struct Visitor {
    // The qualified name is needed because Want::Describe hides the free functions here. Going
    // through Value makes expected and recorded values print in the same form.
    std::string operator()(long long v) const { return recording::Describe(Value{v}); }
    std::string operator()(double v) const { return recording::Describe(Value{v}); }
    std::string operator()(const std::u16string& v) const { return recording::Describe(Value{v}); }
    std::string operator()(NullText) const { return "null"; }
    std::string operator()(AnyValue) const { return "any"; }
    std::string operator()(const ArrayRef& v) const {
      std::ostringstream out;
      out << "&";
      if (v.address)
        out << static_cast<const void*>(v.address);
      else
        out << "any";
      out << "=" << DescribeVartype(v.vt) << "[" << v.lower << ".." << v.upper << "]";
      if (v.zeroFilled) out << " zeros";
      return out.str();
    }
  };
  return std::visit(Visitor{}, v_);
}

// Follows the layout of a recorded call so that the two lines can be compared by eye, but without
// sequence number, named arguments or result, which an ExpectedCall doesn't hold.
std::string Describe(const ExpectedCall& call) {
  std::ostringstream out;
  out << "[" << call.instance << "] " << (call.op == GET ? "GET " : call.op == PUT ? "PUT " : "CALL ");
  const auto* member = quorvane::FindMember(
      call.dispid, call.op == CALL ? quorvane::MemberKind::Method : quorvane::MemberKind::Property);
  out << (member ? member->name : "?") << " (" << call.dispid << ")";
  for (std::size_t i = 0; i < call.args.size(); ++i)
    out << (i ? ", " : " ") << DescribeVartype(call.args[i].vt) << " " << call.args[i].value.Describe();
  return out.str();
}

// The recorded HRESULT isn't compared, so a call that failed still matches its row. Raised events
// never match, since only Kind::Invoke is accepted.
bool Matches(const ExpectedCall& expected, const Call& actual) {
  if (actual.kind != Kind::Invoke || actual.instance != expected.instance || actual.dispid != expected.dispid)
    return false;
  switch (expected.op) {
    case GET:
      // The flags must be DISPATCH_PROPERTYGET alone; a call that also sets DISPATCH_METHOD is not
      // a GET.
      if (actual.flags != DISPATCH_PROPERTYGET || !actual.named.empty()) return false;
      break;
    case PUT:
      // Under the IDispatch convention a property put names its new value DISPID_PROPERTYPUT, so
      // exactly that one named argument is required.
      if (actual.flags != DISPATCH_PROPERTYPUT || actual.named != std::vector<DISPID>{DISPID_PROPERTYPUT}) return false;
      break;
    case CALL:
      if (actual.flags != DISPATCH_METHOD || !actual.named.empty()) return false;
      break;
  }
  // Equal sizes are what make indexing both lists with i valid below.
  if (actual.args.size() != expected.args.size()) return false;
  for (std::size_t i = 0; i < actual.args.size(); ++i) {
    // Types are compared exactly: 5 sent as VT_I2 doesn't match a row that says VT_I4, though both
    // are held as the same integer.
    if (actual.args[i].vt != expected.args[i].vt) return false;
    if (!expected.args[i].value.Matches(actual.args[i].vt, actual.args[i].value)) return false;
  }
  return true;
}

::testing::AssertionResult InvokesAre(const std::vector<Call>& actual, const std::vector<ExpectedCall>& expected) {
  // Stops at the first mismatch or at the end of the shorter list, and the branches below depend
  // on which. With three recorded calls matching the first three of five rows, i is 3 and the
  // message says "missing from call 4".
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && Matches(expected[i], actual[i])) ++i;
  if (i == actual.size() && i == expected.size()) return ::testing::AssertionSuccess();

  auto failure = ::testing::AssertionFailure();
  if (i < actual.size() && i < expected.size()) {
    failure << "call " << i + 1 << " differs:\n  expected " << Describe(expected[i]) << "\n  recorded "
            << Describe(actual[i]) << "\n";
  } else if (i < expected.size()) {
    failure << "only " << actual.size() << " calls recorded; missing from call " << i + 1 << ": "
            << Describe(expected[i]) << "\n";
  } else {
    // Here i equals expected.size() and is still inside actual, so actual[i] is the first call
    // beyond the table.
    failure << actual.size() << " calls recorded, " << expected.size()
            << " expected; the first extra: " << Describe(actual[i]) << "\n";
  }
  failure << "recorded:\n" << DescribeAll(actual) << "expected:\n";
  for (const auto& call : expected) failure << "  " << Describe(call) << "\n";
  return failure;
}

// A count beyond the table is cut to its size, so the end iterator stays in range: 9 of 4 rows
// gives all 4, and 0 gives an empty table.
std::vector<ExpectedCall> Prefix(const std::vector<ExpectedCall>& calls, std::size_t count) {
  return {calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(count, calls.size()))};
}

}  // namespace recording
