// SPDX-License-Identifier: MIT
#include "testing/VariantValues.h"

#include "control/QuorvaneSRIds.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

namespace recording {

using quorvane::FindMember;
using quorvane::MemberKind;

namespace {

// Copies what a VARIANT holds into a plain Value for the record, and turns a stored Value back
// into a VARIANT. ValueOf handles single values itself and passes arrays to DescribeArray, which
// widens the elements to double. PutValue goes the other way, choosing by what the Value holds and
// narrowing integers to the declared width. ArgsFirstFirst applies ValueOf to a whole argument
// list.
double ElementAsDouble(SAFEARRAY* array, VARTYPE vt, LONG index) {
  switch (vt) {
    case VT_I2: {
      SHORT v = 0;
      SafeArrayGetElement(array, &index, &v);
      return v;
    }
    case VT_I4: {
      LONG v = 0;
      SafeArrayGetElement(array, &index, &v);
      return v;
    }
    case VT_R4: {
      FLOAT v = 0;
      SafeArrayGetElement(array, &index, &v);
      return v;
    }
    default: return 0;
  }
}

// The elements are copied, so the record stays valid after the caller changes or frees the array;
// address is kept as a bare pointer. Only the first dimension is read, bounds included: 0 to 100
// gives 101 elements.
VariantRef DescribeArray(const VARIANT* address, VARTYPE vt, SAFEARRAY* array) {
  VariantRef ref;
  ref.address = address;
  ref.vt = vt;
  if (!array) return ref;
  VARTYPE elementVt = VT_EMPTY;
  SafeArrayGetVartype(array, &elementVt);
  SafeArrayGetLBound(array, 1, &ref.lower);
  SafeArrayGetUBound(array, 1, &ref.upper);
  for (LONG i = ref.lower; i <= ref.upper; ++i) ref.elements.push_back(ElementAsDouble(array, elementVt, i));
  return ref;
}

}  // namespace

Value ValueOf(const VARIANT& v) {
  // With the flag split off, one case serves both forms: VT_I2 | VT_BYREF lands in VT_I2 and is
  // read through piVal.
  const bool byRef = (v.vt & VT_BYREF) != 0;
  const VARTYPE base = v.vt & ~VT_BYREF;
  if (byRef && !v.byref) return std::monostate{};  // a broken reference is recorded, not followed
  if (base & VT_ARRAY) return DescribeArray(nullptr, v.vt, byRef ? *v.pparray : v.parray);
  switch (base) {
    case VT_I2: return static_cast<long long>(byRef ? *v.piVal : v.iVal);
    case VT_I4: return static_cast<long long>(byRef ? *v.plVal : v.lVal);
    case VT_R4: return static_cast<double>(byRef ? *v.pfltVal : v.fltVal);
    // VARIANT_TRUE is therefore recorded as -1, not 1.
    case VT_BOOL: return static_cast<long long>(byRef ? *v.pboolVal : v.boolVal);
    case VT_ERROR: return static_cast<long long>(v.scode);
    case VT_BSTR: {
      BSTR text = byRef ? *v.pbstrVal : v.bstrVal;
      // A null BSTR is kept apart from an empty one, although automation treats both as empty
      // text.
      if (!text) return NullText{};
      return std::u16string(com::View(text));
    }
    case VT_VARIANT:
      if (byRef && v.pvarVal) {
        const VARIANT& inner = *v.pvarVal;
        SAFEARRAY* array = nullptr;
        if (inner.vt & VT_ARRAY) array = (inner.vt & VT_BYREF) ? *inner.pparray : inner.parray;
        return DescribeArray(v.pvarVal, inner.vt, array);
      }
      return std::monostate{};
    default: return std::monostate{};
  }
}

VARTYPE DeclaredType(DISPID id) {
  const auto* member = FindMember(id, MemberKind::Property);
  return member ? member->type : static_cast<VARTYPE>(VT_EMPTY);
}

void PutValue(const Value& value, VARTYPE declared, VARIANT* out) {
  // A Value with nothing in it matches no branch below, so out stays VT_EMPTY.
  VariantInit(out);
  if (const auto* i = std::get_if<long long>(&value)) {
    *out = declared == VT_I2 ? com::MakeVariantI2(static_cast<SHORT>(*i)) : com::MakeVariantI4(static_cast<LONG>(*i));
  } else if (const auto* r = std::get_if<double>(&value)) {
    *out = com::MakeVariantR4(static_cast<FLOAT>(*r));
  } else if (const auto* t = std::get_if<std::u16string>(&value)) {
    *out = com::MakeVariantBstr(*t);
  } else if (std::holds_alternative<NullText>(value)) {
    out->vt = VT_BSTR;
    out->bstrVal = nullptr;
  }
}

Value ZeroOf(VARTYPE declared) {
  if (declared == VT_BSTR) return NullText{};
  return 0LL;
}

std::vector<Arg> ArgsFirstFirst(const DISPPARAMS* params) {
  std::vector<Arg> args;
  if (!params || !params->rgvarg) return args;
  // rgvarg holds the last argument first, so it is walked backwards: for three arguments i is 2,
  // 1, 0. Testing before the decrement lets the unsigned counter stop at zero.
  for (UINT i = params->cArgs; i-- > 0;) args.push_back({params->rgvarg[i].vt, ValueOf(params->rgvarg[i])});
  return args;
}

}  // namespace recording
