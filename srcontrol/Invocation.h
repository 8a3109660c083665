// SPDX-License-Identifier: MIT
#pragma once
// The checks and argument access of IDispatch::Invoke, with COM's rules:
// which flags reach which member, named and positional arguments, and the
// index of a bad argument in rgvarg (where arguments sit last-first).

#include "platform/com/Interfaces.h"
#include "srcontrol/Members.h"

struct SAFEARRAY;

namespace quorvane::sr {

class Invocation {
 public:
  enum class Access { Get, Put, Call };

  // Checks flags and params against member. Answers DISP_E_MEMBERNOTFOUND for
  // flags the member does not take (a put of a read-only property among
  // them), DISP_E_PARAMNOTFOUND for a put without the named DISPID_PROPERTYPUT,
  // DISP_E_NONAMEDARGS for any other named argument, DISP_E_BADPARAMCOUNT,
  // and E_INVALIDARG for DISPPARAMS whose pointers do not match their counts.
  static HRESULT Check(const Member& member, WORD flags, const DISPPARAMS& params, Access* access) noexcept;

  explicit Invocation(const DISPPARAMS& params) noexcept : params_(params) {}

  // Arguments by position, first argument first.
  const VARIANT& At(UINT position) const noexcept { return params_.rgvarg[Index(position)]; }
  UINT Index(UINT position) const noexcept { return params_.cArgs - 1 - position; }

  // The argument converted by the automation rules (by-reference values are
  // read through); on failure argErr, where given, names its index.
  HRESULT Short(UINT position, SHORT* out, UINT* argErr) const noexcept;
  HRESULT Long(UINT position, LONG* out, UINT* argErr) const noexcept;
  HRESULT Single(UINT position, FLOAT* out, UINT* argErr) const noexcept;
  // An array, given by value, by reference, or in a variant by reference.
  // The array itself may be null. DISP_E_TYPEMISMATCH for anything else.
  HRESULT Array(UINT position, SAFEARRAY** out, UINT* argErr) const noexcept;

 private:
  template <class T>
  HRESULT Scalar(UINT position, VARTYPE vt, T VARIANT::*field, T* out, UINT* argErr) const noexcept;

  const DISPPARAMS& params_;
};

}  // namespace quorvane::sr
