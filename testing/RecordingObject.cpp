// SPDX-License-Identifier: MIT
#include "testing/RecordingObject.h"

#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "testing/RecordingPoint.h"
#include "testing/VariantValues.h"

namespace recording {

using quorvane::MemberKind;
namespace dispid = quorvane::dispid;

// Answers the control's COM calls from the script held in a slot and logs them in the shared
// recorder. Invoke records a call with its arguments, then asks the recorder for a scripted
// failure, and only without one lets Dispatch do the work, with CopyBuffer for the buffer copy;
// the result is written into the record afterwards. Property values live in the slot, so they
// outlast the object, while the bytes of a successful Load stay in the object. Construction points
// the slot at the object, and destruction clears that pointer before the release is recorded.
RecordingObject::RecordingObject(std::shared_ptr<Instance> slot) : slot_(std::move(slot)) {
  slot_->object_ = this;
  point_ = RecordingPoint::Make(this, *slot_);
  Record(Kind::Create, 0, S_OK);
}

RecordingObject::~RecordingObject() {
  point_->Detach();
  slot_->object_ = nullptr;
  Record(Kind::Release, 0, S_OK);
}

std::vector<com::ComPtr<IDispatch>> RecordingObject::Sinks() const { return point_->Sinks(); }

// Compares names exactly, case included, and skips events. An unknown name does not stop the loop:
// with one known and one unknown name the first id is filled in, the second is DISPID_UNKNOWN, and
// the call returns DISP_E_UNKNOWNNAME.
HRESULT RecordingObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    // A null name is looked up as empty text, since the view must not be built from a null
    // pointer.
    const std::string name = com::ToUtf8(std::u16string_view(names[i] ? names[i] : u""));
    for (const auto& member : quorvane::kMembers)
      if (member.kind != MemberKind::Event && name == member.name) ids[i] = member.id;
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT RecordingObject::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  std::vector<std::byte> bytes;
  std::byte chunk[64];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(chunk, sizeof chunk, &read);
    bytes.insert(bytes.end(), chunk, chunk + read);
    // If the stream fills each request, 130 bytes arrive as 64, 64 and 2, and a fourth read that
    // delivers nothing ends the loop.
    if (FAILED(hr) || read == 0) break;
  }
  Call call;
  call.kind = Kind::Load;
  call.instance = Number();
  // Copied rather than moved, because state_ still takes the bytes below. They are recorded even
  // when the script refuses the load.
  call.bytes = bytes;
  call.hr = slot_->loadResult;
  Recorder::Get().Record(std::move(call));
  if (FAILED(slot_->loadResult)) return slot_->loadResult;
  state_ = std::move(bytes);
  return S_OK;
}

HRESULT RecordingObject::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (!(riid == quorvane::DIID_IQuorvaneSREvents)) return CONNECT_E_NOCONNECTION;
  // Hands out the recording point, not the runtime's own one inside it, so that Advise and
  // Unadvise pass through the recorder.
  return point_.query<IConnectionPoint>().CopyTo(point);
}

HRESULT RecordingObject::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excepInfo, UINT* argErr) {
  Call call;
  call.kind = Kind::Invoke;
  call.instance = Number();
  call.dispid = member;
  call.flags = flags;
  // Taken before the call is carried out, so an array argument is recorded with the elements it
  // held on entry, not those a Fill script writes.
  call.args = ArgsFirstFirst(params);
  if (params && params->rgdispidNamedArgs)
    call.named.assign(params->rgdispidNamedArgs, params->rgdispidNamedArgs + params->cNamedArgs);
  Recorder& recorder = Recorder::Get();
  const Call& recorded = recorder.Record(std::move(call));
  const int seq = recorded.seq;
  // Asked for after recording, so that a call scripted to fail appears in the sequence too.
  const auto failure = recorder.TakeFailure(recorded);

  HRESULT hr;
  if (failure) {
    hr = failure->hr;
    // Only DISP_E_EXCEPTION carries details. The strings are released into excepInfo, and by COM's
    // rules the caller frees them.
    if (hr == DISP_E_EXCEPTION && excepInfo) {
      *excepInfo = {};
      excepInfo->bstrSource = com::MakeBstrFromUtf8(kExceptionSource).release();
      excepInfo->bstrDescription = com::MakeBstrFromUtf8(failure->description).release();
      excepInfo->scode = failure->scode;
    }
  } else {
    hr = com::GuardComBorder([&] { return Dispatch(member, flags, params, result, argErr); });
  }
  // The call may have recorded others (a Refresh script raising an event), so
  // find it again by number rather than holding a reference.
  recorder.SetResult(seq, hr);
  return hr;
}

HRESULT RecordingObject::Dispatch(DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argErr) {
  if (!params) return E_POINTER;
  const UINT count = params->cArgs;
  // Automation clients that cannot tell a property from a method set both flags. Such a call is
  // tried as a property first; an id such as ConvertGainToCode has no declared property type and
  // falls through to the methods, whereas the get flag alone ends in DISP_E_MEMBERNOTFOUND.
  if (flags == DISPATCH_PROPERTYGET || flags == (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) {
    const VARTYPE declared = DeclaredType(member);
    if (declared != VT_EMPTY) {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      if (result) PutValue(slot_->Get(member), declared, result);
      return S_OK;
    }
    if (flags == DISPATCH_PROPERTYGET) return DISP_E_MEMBERNOTFOUND;
  }
  if (flags == DISPATCH_PROPERTYPUT) {
    const VARTYPE declared = DeclaredType(member);
    if (declared == VT_EMPTY) return DISP_E_MEMBERNOTFOUND;
    if (count != 1) return DISP_E_BADPARAMCOUNT;
    // Automation marks the new value of a put as the one named argument DISPID_PROPERTYPUT.
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTFOUND;
    // Converting into a separate variant leaves the stored value alone on failure. A VT_I4 of 5
    // fits a VT_I2 property, but 70000 does not and comes back as DISP_E_TYPEMISMATCH.
    com::unique_variant converted;
    if (FAILED(VariantChangeType(converted.get(), &params->rgvarg[0], 0, declared))) {
      if (argErr) *argErr = 0;
      return DISP_E_TYPEMISMATCH;
    }
    slot_->Set(member, ValueOf(*converted.get()));
    return S_OK;
  }
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (result) VariantInit(result);
  switch (member) {
    case dispid::Refresh:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      if (slot_->onRefresh) slot_->onRefresh(*slot_);
      return S_OK;
    // The arguments of the two conversions are counted but not evaluated; the answer is the slot's
    // scripted number whatever they are.
    case dispid::ConvertGainToCode:
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      if (result) *result = com::MakeVariantI2(slot_->gainCode);
      return S_OK;
    case dispid::ConvertPeriodToTicks:
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      if (result) *result = com::MakeVariantI4(slot_->ticks);
      return S_OK;
    case dispid::CopyBufferToArray:
      if (count != 7) return DISP_E_BADPARAMCOUNT;
      return CopyBuffer(*params, result, argErr);
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

// Dispatch has already checked for seven arguments, so index 3 exists and is the middle one: 7 - 1
// - 3 = 3. The argument must refer to a VARIANT, because a Replace script may exchange that
// VARIANT as a whole.
HRESULT RecordingObject::CopyBuffer(DISPPARAMS& params, VARIANT* result, UINT* argErr) {
  // The fourth argument, counted first-first, sits at index 3 of rgvarg too.
  VARIANT& arrayArg = params.rgvarg[3];
  if (arrayArg.vt != (VT_VARIANT | VT_BYREF) || !arrayArg.pvarVal) {
    if (argErr) *argErr = 3;
    return DISP_E_TYPEMISMATCH;
  }
  VARIANT& target = *arrayArg.pvarVal;
  const CopyScript& script = slot_->copy;
  switch (script.mode) {
    case CopyScript::Mode::Fill: {
      // Only Fill checks the array type, as it writes floats straight into the array.
      if (target.vt != (VT_ARRAY | VT_R4) || !target.parray) return DISP_E_TYPEMISMATCH;
      LONG lower = 0;
      SafeArrayGetLBound(target.parray, 1, &lower);
      for (std::size_t i = 0; i < script.values.size(); ++i) {
        // Counts from the array's own lower bound: if that is 1, the first two values go to
        // indices 1 and 2. Elements beyond the script's values keep their contents.
        LONG index = lower + static_cast<LONG>(i);
        FLOAT value = script.values[i];
        const HRESULT hr = SafeArrayPutElement(target.parray, &index, &value);
        if (FAILED(hr)) return hr;
      }
      break;
    }
    case CopyScript::Mode::WriteNothing: break;
    case CopyScript::Mode::Replace:
      if (script.replace) script.replace(target);
      break;
  }
  if (result) *result = com::MakeVariantI4(script.result);
  return S_OK;
}

}  // namespace recording
