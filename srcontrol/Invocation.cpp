// SPDX-License-Identifier: MIT
#include "srcontrol/Invocation.h"

#include "platform/com/SafeArray.h"

namespace quorvane::sr {
namespace {

// Checks one Invoke call and then reads its arguments by position. Check must pass first: it
// proves that the argument count fits the member, and At and Index do no range check of their own.
// The numeric readers share Scalar, which converts, while Array hands out the caller's array as it
// is. An Invocation refers to the DISPPARAMS without copying it, so that must outlive it.
constexpr WORD kPutFlags = DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;

}  // namespace

HRESULT Invocation::Check(const Member& member, WORD flags, const DISPPARAMS& params, Access* access) noexcept {
  if ((params.cArgs > 0 && !params.rgvarg) || (params.cNamedArgs > 0 && !params.rgdispidNamedArgs) ||
      params.cNamedArgs > params.cArgs)
    return E_INVALIDARG;

  if (member.kind == MemberKind::Method) {
    // A method flag combined with a get is accepted here; combined with a put it is not.
    if (!(flags & DISPATCH_METHOD) || (flags & kPutFlags)) return DISP_E_MEMBERNOTFOUND;
    *access = Access::Call;
  } else if (flags & kPutFlags) {
    // An exact match is wanted, so a put by reference (8) or a put combined with a get (4 | 2 = 6)
    // is refused.
    if (flags != DISPATCH_PROPERTYPUT || member.readOnly) return DISP_E_MEMBERNOTFOUND;
    *access = Access::Put;
  } else if (flags & DISPATCH_PROPERTYGET) {
    *access = Access::Get;
  } else {
    return DISP_E_MEMBERNOTFOUND;
  }

  if (*access == Access::Put) {
    bool named = false;
    // Looks at every name, so a put with a second named argument is refused for that argument and
    // not for a missing DISPID_PROPERTYPUT.
    for (UINT i = 0; i < params.cNamedArgs; ++i) named |= params.rgdispidNamedArgs[i] == DISPID_PROPERTYPUT;
    if (!named) return DISP_E_PARAMNOTFOUND;
    if (params.cNamedArgs > 1) return DISP_E_NONAMEDARGS;
    return params.cArgs == 1 ? S_OK : DISP_E_BADPARAMCOUNT;
  }
  if (params.cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  return params.cArgs == member.args.size() ? S_OK : DISP_E_BADPARAMCOUNT;
}

template <class T>
HRESULT Invocation::Scalar(UINT position, VARTYPE vt, T VARIANT::*field, T* out, UINT* argErr) const noexcept {
  // Needs no VariantClear: the callers ask for VT_I2, VT_I4 and VT_R4, which own no memory.
  VARIANT v;
  VariantInit(&v);
  const HRESULT hr = VariantChangeType(&v, &At(position), 0, vt);
  if (SUCCEEDED(hr))
    *out = v.*field;
  else if (argErr)
    *argErr = Index(position);
  return hr;
}

HRESULT Invocation::Short(UINT position, SHORT* out, UINT* argErr) const noexcept {
  return Scalar(position, VT_I2, &VARIANT::iVal, out, argErr);
}

HRESULT Invocation::Long(UINT position, LONG* out, UINT* argErr) const noexcept {
  return Scalar(position, VT_I4, &VARIANT::lVal, out, argErr);
}

HRESULT Invocation::Single(UINT position, FLOAT* out, UINT* argErr) const noexcept {
  return Scalar(position, VT_R4, &VARIANT::fltVal, out, argErr);
}

HRESULT Invocation::Array(UINT position, SAFEARRAY** out, UINT* argErr) const noexcept {
  const VARIANT* v = &At(position);
  // Unwraps a single level.
  if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  if (v->vt & VT_ARRAY) {
    // The array is lent, not copied, and still belongs to the caller's variant.
    if (!(v->vt & VT_BYREF)) {
      *out = v->parray;
      return S_OK;
    }
    if (v->pparray) {
      *out = *v->pparray;
      return S_OK;
    }
  }
  if (argErr) *argErr = Index(position);
  return DISP_E_TYPEMISMATCH;
}

}  // namespace quorvane::sr
