// SPDX-License-Identifier: MIT
// IDispatch: every property and method of the control comes in through
// Invoke, is checked against its member, and is answered from the property
// values or by one of the methods.
#include "srcontrol/ServiceRequestControl.h"

#include "boards/interface/ReadableText.h"
#include "control/QuorvaneSRIds.h"
#include "srcontrol/Request.h"

namespace quorvane::sr {

HRESULT ServiceRequestControl::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT ServiceRequestControl::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (count > 0 && (!names || !ids)) return E_INVALIDARG;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    // Only the member's own name (the first) is known; its arguments have none.
    const Member* member = i == 0 && names[0] ? FindMember(std::u16string_view(names[0])) : nullptr;
    ids[i] = member ? member->id : DISPID_UNKNOWN;
    if (!member) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT ServiceRequestControl::Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                      EXCEPINFO* excepInfo, UINT* argErr) {
  return com::GuardComBorder([&] {
    const Member* known = FindMember(member);
    com::unique_variant out;
    CallRecord record;
    Invocation::Access access{};
    HRESULT hr;
    if (riid != GUID_NULL)
      hr = DISP_E_UNKNOWNINTERFACE;
    else if (!params)
      hr = E_INVALIDARG;
    else if (!known)
      hr = DISP_E_MEMBERNOTFOUND;
    else if (SUCCEEDED(hr = Invocation::Check(*known, flags, *params, &access)))
      hr = Dispatch(*known, access, *params, out.get(), excepInfo, argErr, record);
    if (Tracing()) TraceInvoke(member, known, flags, params, *out.get(), hr, record);
    if (result) *result = out.release();
    return hr;
  });
}

HRESULT ServiceRequestControl::Dispatch(const Member& member, Invocation::Access access, const DISPPARAMS& params,
                                        VARIANT* out, EXCEPINFO* excepInfo, UINT* argErr, CallRecord& record) {
  switch (access) {
    case Invocation::Access::Get: return properties_.Get(member, out);
    case Invocation::Access::Put: {
      const HRESULT hr = Put(member, params.rgvarg[0]);
      if (FAILED(hr) && argErr) *argErr = 0;
      return hr;
    }
    case Invocation::Access::Call: return Call(member, Invocation(params), out, excepInfo, argErr, record);
  }
  return E_UNEXPECTED;
}

HRESULT ServiceRequestControl::Put(const Member& property, const VARIANT& value) {
  if (property.id != dispid::Req_DLL_name) return properties_.Put(property, value);
  const std::u16string before(properties_.Text(property.id));
  const HRESULT hr = properties_.Put(property, value);
  // Another driver name, or none, unloads the driver that ran the task.
  if (SUCCEEDED(hr) && properties_.Text(property.id) != before) {
    DropTask("unload");
    CloseBoards("unload");
  }
  return hr;
}

HRESULT ServiceRequestControl::Call(const Member& method, const Invocation& args, VARIANT* out, EXCEPINFO* excepInfo,
                                    UINT* argErr, CallRecord& record) {
  switch (method.id) {
    case dispid::Refresh: SetOutcome(Carry(Request::From(properties_)), record); return S_OK;
    case dispid::ConvertGainToCode: return ConvertGainToCode(args, out, excepInfo, argErr, record);
    case dispid::ConvertPeriodToTicks: return ConvertPeriodToTicks(args, out, excepInfo, argErr, record);
    case dispid::CopyBufferToArray: return CopyBufferToArray(args, out, argErr, record);
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

void ServiceRequestControl::StoreOutcome(const Outcome& outcome) {
  properties_.SetInteger(dispid::Res_result, static_cast<LONG>(outcome.code));
  // A board's message may carry a device file's bytes, which need not be
  // UTF-8: shown as the trace shows them, not as U+FFFD.
  properties_.SetText(dispid::Message, com::FromUtf8(ReadableUtf8(outcome.message)));
}

void ServiceRequestControl::SetOutcome(const Outcome& outcome, CallRecord& record) {
  StoreOutcome(outcome);
  record.outcome = true;
}

}  // namespace quorvane::sr
