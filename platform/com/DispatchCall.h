// SPDX-License-Identifier: MIT
#pragma once
// The caller's side of IDispatch::Invoke with COM's conventions: arguments
// given first-first here go into DISPPARAMS last-first, and a property put
// passes its value as the one named argument DISPID_PROPERTYPUT.

#include <initializer_list>
#include <span>
#include <string>

#include "platform/com/Interfaces.h"
#include "platform/com/Variant.h"

namespace com {

// What a failed Invoke left: the HRESULT and, for DISP_E_EXCEPTION, the
// EXCEPINFO's texts and scode, and the bad argument's index where given.
struct InvokeFailure {
  HRESULT hr = S_OK;
  std::string source;
  std::string description;
  SCODE scode = 0;
  UINT argErr = 0;
};

// Each returns the HRESULT of Invoke and, on failure, fills failure (if given).
// args are in declaration order (first argument first). The callee sees them
// as they are: by-reference variants stay by reference.
HRESULT InvokeMethod(IDispatch* object, DISPID member, std::span<VARIANT> args, VARIANT* result,
                     InvokeFailure* failure = nullptr) noexcept;
HRESULT GetProperty(IDispatch* object, DISPID member, VARIANT* result, InvokeFailure* failure = nullptr) noexcept;
// The callee gets a copy of its own of what value owns (a string, array or
// interface), so value stays the caller's whatever the callee does to its argument.
HRESULT PutProperty(IDispatch* object, DISPID member, const VARIANT& value, InvokeFailure* failure = nullptr) noexcept;

}  // namespace com
