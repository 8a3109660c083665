// SPDX-License-Identifier: MIT
// A slot's events, raised at once or posted to the apartment, and its
// property values.
#include "testing/RecordingControl.h"

#include <stdexcept>
#include <type_traits>

#include "control/QuorvaneSRIds.h"
#include "platform/com/Apartment.h"
#include "testing/RecordingObject.h"
#include "testing/VariantValues.h"

namespace recording {

namespace dispid = quorvane::dispid;

// Replaces any earlier value without checking it against the property's declared type.
void Instance::Set(DISPID id, Value value) { properties_[id] = std::move(value); }

// A property that was never set reads as the zero of its declared type. Looking it up with find
// keeps the read from adding an entry.
Value Instance::Get(DISPID id) const {
  auto it = properties_.find(id);
  return it != properties_.end() ? it->second : ZeroOf(DeclaredType(id));
}

int Instance::SinkCount() const { return object_ ? static_cast<int>(object_->Sinks().size()) : 0; }

// Records the event, then calls the connected sinks one after another on this thread. Without an
// object it returns S_FALSE and records nothing.
HRESULT Instance::RaiseEvent(DISPID id, std::vector<VARIANT> args) {
  if (!object_) return S_FALSE;
  com::ComPtr<RecordingObject> keep(object_);  // a handler may release the host's reference
  Call call;
  call.kind = Kind::Raise;
  call.instance = number_;
  call.dispid = id;
  call.flags = DISPATCH_METHOD;
  // The values are read before any sink runs, because a handler can write through by-reference
  // arguments.
  for (const auto& a : args) call.args.push_back({a.vt, ValueOf(a)});
  Recorder::Get().Record(std::move(call));

  // DISPPARAMS holds arguments last first. For RaiseBufferFilled, bufIndex becomes element 0 and
  // task element 4.
  std::vector<VARIANT> lastFirst(args.rbegin(), args.rend());
  DISPPARAMS params{lastFirst.data(), nullptr, static_cast<UINT>(lastFirst.size()), 0};
  HRESULT first = S_OK;
  for (const auto& sink : keep->Sinks()) {
    // All sinks get the same params, so what one handler writes through a reference is what the
    // next one reads.
    const HRESULT hr =
        sink->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    // A failure doesn't stop the loop; later sinks are still called. Results of S_OK, E_FAIL and
    // E_ABORT return E_FAIL.
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

namespace {

// An event argument as the control passes it: by reference to value.
template <class T>
VARIANT ByRef(T& value) {
  // Without this check any other type would be tagged VT_I4 below, and a sink would read it with
  // the wrong size.
  static_assert(std::is_same_v<T, SHORT> || std::is_same_v<T, LONG>, "events pass 16-bit and 32-bit integers");
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = (std::is_same_v<T, SHORT> ? VT_I2 : VT_I4) | VT_BYREF;
  arg.byref = &value;
  return arg;
}

}  // namespace

// The arguments point at this function's own parameters. That holds because RaiseEvent returns
// only after the sinks have run; a sink must not keep the pointers.
HRESULT Instance::RaiseBufferFilled(SHORT task, SHORT device, SHORT subsystem, SHORT mode, SHORT bufIndex) {
  return RaiseEvent(dispid::OnBufferFilled,
                    {ByRef(task), ByRef(device), ByRef(subsystem), ByRef(mode), ByRef(bufIndex)});
}

void Instance::EndTask(LONG result, const std::u16string& message) {
  Set(dispid::Res_result, static_cast<long long>(result));
  Set(dispid::Message, message);
}

HRESULT Instance::RaiseCriticalError(SHORT task, SHORT device, SHORT subsystem, SHORT mode,
                                     const std::u16string& message) {
  // Checked here as well as in RaiseEvent, so that a slot without an object keeps its result and
  // message unchanged.
  if (!object_) return S_FALSE;
  // The properties are set before the event goes out, so a handler that reads them sees this
  // failure.
  EndTask(kTaskFailed, message);
  return RaiseEvent(dispid::OnCriticalError, {ByRef(task), ByRef(device), ByRef(subsystem), ByRef(mode)});
}

// bufIndex is a LONG here and arrives as VT_I4 by reference, while RaiseBufferFilled passes its
// SHORT as VT_I2.
HRESULT Instance::RaiseDataLost(SHORT task, SHORT device, SHORT subsystem, SHORT mode, LONG bufIndex, LONG bufElement,
                                const std::u16string& message) {
  if (!object_) return S_FALSE;
  EndTask(kSamplesLost, message);
  return RaiseEvent(dispid::OnDataLost,
                    {ByRef(task), ByRef(device), ByRef(subsystem), ByRef(mode), ByRef(bufIndex), ByRef(bufElement)});
}

// Queues the raise on the calling thread's apartment and throws std::logic_error if there is none.
// The HRESULT of the later raise is dropped.
void Instance::Post(std::function<void(Instance&)> raise) const {
  com::Apartment* apartment = com::Apartment::Current();
  if (!apartment) throw std::logic_error("posting an event needs a COM apartment on this thread");
  // The slot outlives its object, and RaiseEvent does nothing once it has gone.
  Recorder& recorder = Recorder::Get();
  // Copying the number keeps this out of the lambda; the slot is looked up again when the posted
  // work runs.
  const int number = number_;
  apartment->Post([&recorder, number, raise = std::move(raise)] { raise(recorder.GetInstance(number)); });
}

void Instance::PostBufferFilled(SHORT task, SHORT device, SHORT subsystem, SHORT mode, SHORT bufIndex) {
  Post([=](Instance& slot) { slot.RaiseBufferFilled(task, device, subsystem, mode, bufIndex); });
}

// The lambda owns the text, since the caller's string may be gone by the time it runs.
void Instance::PostCriticalError(SHORT task, SHORT device, SHORT subsystem, SHORT mode, std::u16string message) {
  Post([=, message = std::move(message)](Instance& slot) {
    slot.RaiseCriticalError(task, device, subsystem, mode, message);
  });
}

// Result and message change when the posted work runs, not when it is queued; until then Get
// returns the earlier values.
void Instance::PostDataLost(SHORT task, SHORT device, SHORT subsystem, SHORT mode, LONG bufIndex, LONG bufElement,
                            std::u16string message) {
  Post([=, message = std::move(message)](Instance& slot) {
    slot.RaiseDataLost(task, device, subsystem, mode, bufIndex, bufElement, message);
  });
}

}  // namespace recording
