// SPDX-License-Identifier: MIT
#include "platform/vcl/OleControl.h"

#include <utility>

#include "platform/com/DispatchCall.h"
#include "platform/com/MemoryStream.h"
#include "platform/com/Object.h"
#include "platform/com/Registry.h"
#include "platform/vcl/OleCheck.h"
#include "platform/vcl/OleException.h"
#include "platform/vcl/OleSysError.h"
#include "platform/vcl/PropertyTable.h"
#include "platform/vcl/internal/HandlerGuard.h"

namespace {

[[noreturn]] void RaiseInvokeFailure(HRESULT hr, const com::InvokeFailure& failure) {
  if (hr != DISP_E_EXCEPTION) throw EOleSysError(hr);
  const HRESULT code = failure.scode != 0 ? failure.scode : hr;
  // An object that raises without a description has its code's text shown.
  std::string message = failure.description.empty() ? com::ErrorMessage(code) : failure.description;
  throw EOleException(message, code, failure.source);
}

}  // namespace

struct TOleControl::Impl {
  class EventSink;

  IID dispatchIid;
  IID eventIid;
  com::ComPtr<IUnknown> object;
  com::ComPtr<IPersistStreamInit> persist;
  com::ComPtr<IDispatch> dispatch;
  com::ComPtr<IConnectionPoint> point;
  com::ComPtr<EventSink> sink;
  DWORD cookie = 0;
  std::vector<std::byte> controlData;
  bool activated = false;
  // A control whose activation failed stays unusable: each use raises this.
  HRESULT activationError = S_OK;
};

// Receives the object's events through the event interface (or IDispatch)
// and hands them to the control, on the apartment's thread.
class TOleControl::Impl::EventSink final : public com::Object<EventSink, IDispatch> {
 public:
  EventSink(TOleControl* owner, const IID& eventIid) : owner_(owner), eventIid_(eventIid) {}

  // After this the sink ignores events: the control is going.
  void Detach() noexcept { owner_ = nullptr; }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object && riid == eventIid_) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(riid, object);
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!owner_) return S_OK;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The handler's error is the program's, shown by the default handler;
    // the object only learns that its event was delivered.
    vcl::GuardQtBorder([&] { owner_->InvokeEvent(member, params ? *params : none); });
    return S_OK;
  }

 private:
  TOleControl* owner_;
  IID eventIid_;
};

TOleControl::TOleControl(TOwner AOwner, const CLSID& clsid, const IID& dispatchIid, const IID& eventIid)
    : TWinControl(AOwner), impl_(std::make_unique<Impl>()) {
  impl_->dispatchIid = dispatchIid;
  impl_->eventIid = eventIid;
  // Invisible at run time: no window, so no tab stop and no focus.
  SetTabStop(false);
  // With the runtime's words for which file failed and why: someone with a
  // broken install must be able to mend it from the message.
  if (const HRESULT hr =
          CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, impl_->object.put_void());
      FAILED(hr))
    throw EOleSysError(com::CreationErrorMessage(hr), hr);
  OleCheck(impl_->object->QueryInterface(IPersistStreamInit::iid, impl_->persist.put_void()));
}

const TPropertyTable& TOleControl::ClassProperties() {
  using P = TPropertiesOf<TOleControl>;
  static const TPropertyTable table(
      &TWinControl::ClassProperties(),
      {
          P::Custom("ControlData", [](TOleControl& c, const TLayoutValue& v) { c.SetControlData(v.AsBinary()); }),
      });
  return table;
}

TOleControl::~TOleControl() {
  if (impl_->point && impl_->cookie) impl_->point->Unadvise(impl_->cookie);
  if (impl_->sink) impl_->sink->Detach();
  impl_->point = nullptr;
  impl_->sink = nullptr;
  impl_->dispatch = nullptr;
  impl_->persist = nullptr;
  impl_->object = nullptr;
}

void TOleControl::SetControlData(std::vector<std::byte> data) { impl_->controlData = std::move(data); }

void TOleControl::Activate() {
  Impl& d = *impl_;
  if (std::exchange(d.activated, true)) {
    if (FAILED(d.activationError)) throw EOleSysError(d.activationError);
    return;
  }
  HRESULT hr = S_OK;
  if (d.controlData.empty()) {
    hr = d.persist->InitNew();
  } else {
    com::ComPtr<IStream> stream = com::CreateMemoryStream(d.controlData);
    hr = d.persist->Load(stream.get());
  }
  std::vector<std::byte>().swap(d.controlData);
  if (SUCCEEDED(hr)) {
    hr = d.object->QueryInterface(d.dispatchIid, d.dispatch.put_void());
    if (FAILED(hr)) hr = d.object->QueryInterface(IDispatch::iid, d.dispatch.put_void());
  }
  if (FAILED(hr)) {
    d.activationError = hr;
    throw EOleSysError(hr);
  }
  // An object without the event interface's connection point raises no
  // events; it is still usable.
  auto container = d.object.try_query<IConnectionPointContainer>();
  if (container && SUCCEEDED(container->FindConnectionPoint(d.eventIid, d.point.put()))) {
    d.sink = Impl::EventSink::Make(this, d.eventIid);
    if (FAILED(d.point->Advise(static_cast<IDispatch*>(d.sink.get()), &d.cookie))) {
      d.point = nullptr;
      d.sink = nullptr;
      d.cookie = 0;
    }
  }
}

IDispatch* TOleControl::Dispatch() {
  Activate();
  return impl_->dispatch.get();
}

namespace {

// A value from the object in the type its contract gives it.
void ConvertInPlace(com::unique_variant& value, VARTYPE vt) {
  OleCheck(VariantChangeType(value.get(), value.get(), 0, vt));
}

com::unique_variant GetAs(IDispatch* dispatch, DISPID id, VARTYPE vt) {
  com::unique_variant value;
  com::InvokeFailure failure;
  if (HRESULT hr = com::GetProperty(dispatch, id, value.put(), &failure); FAILED(hr)) RaiseInvokeFailure(hr, failure);
  ConvertInPlace(value, vt);
  return value;
}

// Takes ownership of value, which PutProperty only reads.
void PutAs(IDispatch* dispatch, DISPID id, VARIANT value) {
  com::unique_variant owned;
  *owned.put() = value;
  com::InvokeFailure failure;
  if (HRESULT hr = com::PutProperty(dispatch, id, *owned.get(), &failure); FAILED(hr)) RaiseInvokeFailure(hr, failure);
}

}  // namespace

SHORT TOleControl::GetSmallintProp(DISPID id) { return GetAs(Dispatch(), id, VT_I2)->iVal; }
void TOleControl::SetSmallintProp(DISPID id, SHORT value) { PutAs(Dispatch(), id, com::MakeVariantI2(value)); }
LONG TOleControl::GetIntegerProp(DISPID id) { return GetAs(Dispatch(), id, VT_I4)->lVal; }
void TOleControl::SetIntegerProp(DISPID id, LONG value) { PutAs(Dispatch(), id, com::MakeVariantI4(value)); }

std::u16string TOleControl::GetWideStringProp(DISPID id) {
  return std::u16string(com::View(GetAs(Dispatch(), id, VT_BSTR)->bstrVal));
}

void TOleControl::SetWideStringProp(DISPID id, std::u16string_view value) {
  IDispatch* dispatch = Dispatch();
  PutAs(dispatch, id, com::MakeVariantBstr(value));
}

void TOleControl::InvokeMethod(DISPID id, std::span<VARIANT> args, VARIANT* result) {
  com::InvokeFailure failure;
  if (HRESULT hr = com::InvokeMethod(Dispatch(), id, args, result, &failure); FAILED(hr))
    RaiseInvokeFailure(hr, failure);
}

com::unique_variant TOleControl::InvokeMethodAs(DISPID id, std::span<VARIANT> args, VARTYPE vt) {
  com::unique_variant result;
  InvokeMethod(id, args, result.put());
  ConvertInPlace(result, vt);
  return result;
}
