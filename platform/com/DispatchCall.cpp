// SPDX-License-Identifier: MIT
#include "platform/com/DispatchCall.h"

#include <vector>

namespace com {

void ClearExcepInfo(EXCEPINFO* info) noexcept {
  if (!info) return;
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
  *info = EXCEPINFO{};
}

namespace {

// One Invoke with the failure collected and the EXCEPINFO's BSTRs always
// freed, whatever the outcome and whether or not the caller wants them.
HRESULT Call(IDispatch* object, DISPID member, WORD flags, DISPPARAMS& params, VARIANT* result,
             InvokeFailure* failure) noexcept {
  EXCEPINFO info{};
  UINT argErr = 0;
  HRESULT hr = object->Invoke(member, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, &argErr);
  if (hr == DISP_E_EXCEPTION && info.pfnDeferredFillIn) {
    // The object left the texts to be filled in only when asked for.
    auto fill = info.pfnDeferredFillIn;
    info.pfnDeferredFillIn = nullptr;
    fill(&info);
  }
  if (FAILED(hr) && failure) {
    try {
      failure->hr = hr;
      failure->source.clear();
      failure->description.clear();
      failure->scode = 0;
      failure->argErr = 0;
      if (hr == DISP_E_EXCEPTION) {
        failure->source = ToUtf8(info.bstrSource);
        failure->description = ToUtf8(info.bstrDescription);
        failure->scode = info.scode;
      }
      // Given in rgvarg's order (last-first); the caller thinks first-first.
      if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && argErr < params.cArgs)
        failure->argErr = params.cArgs - 1 - argErr;
    } catch (...) {
      // Out of memory for the texts: the code alone still tells the failure.
    }
  }
  ClearExcepInfo(&info);
  return hr;
}

}  // namespace

HRESULT InvokeMethod(IDispatch* object, DISPID member, std::span<VARIANT> args, VARIANT* result,
                     InvokeFailure* failure) noexcept {
  if (!object) return E_POINTER;
  if (result) VariantClear(result);
  std::vector<VARIANT> reversed;
  try {
    reversed.assign(args.rbegin(), args.rend());
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  HRESULT hr = Call(object, member, DISPATCH_METHOD, params, result, failure);
  // A callee may coerce an argument in place, freeing what it held; the
  // structs go back so the caller owns what they hold now and frees nothing twice.
  for (std::size_t i = 0; i < args.size(); ++i) args[i] = reversed[args.size() - 1 - i];
  return hr;
}

HRESULT GetProperty(IDispatch* object, DISPID member, VARIANT* result, InvokeFailure* failure) noexcept {
  if (!object || !result) return E_POINTER;
  VariantClear(result);
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  return Call(object, member, DISPATCH_PROPERTYGET, params, result, failure);
}

HRESULT PutProperty(IDispatch* object, DISPID member, const VARIANT& value, InvokeFailure* failure) noexcept {
  if (!object) return E_POINTER;
  // A callee may coerce its argument in place, freeing what it held, so it
  // gets its own copy of whatever the value owns; the caller's stays intact.
  // Plain values are copied as they are, which keeps the common put cheap.
  const bool owning = !(value.vt & VT_BYREF) && ((value.vt & VT_ARRAY) || value.vt == VT_BSTR ||
                                                 value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH);
  VARIANT arg = value;
  if (owning) {
    VariantInit(&arg);
    if (HRESULT hr = VariantCopy(&arg, &value); FAILED(hr)) return hr;
  }
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, &named, 1, 1};
  const HRESULT hr = Call(object, member, DISPATCH_PROPERTYPUT, params, nullptr, failure);
  // Ours now: the copy, or what the callee coerced the argument to.
  VariantClear(&arg);
  return hr;
}

}  // namespace com
