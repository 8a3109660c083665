// SPDX-License-Identifier: MIT
#include "platform/vcl/tests/FakeOleObject.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/com/DispatchCall.h"
#include "platform/com/MemoryStream.h"
#include "platform/com/Registry.h"

namespace vcltest {

// The fake control writes down what its host does and replies as the test has arranged, with a
// FakeLog carrying both directions. FakeRegistration makes the class known to COM, the factory
// then creates objects on request, and each of them holds a reference to the same log. The log
// must therefore outlive the registration and every object, whose destructor still writes to it.
// Hex turns loaded bytes into text for the event list.
std::string Hex(const std::vector<std::byte>& bytes) {
  std::string out;
  char digits[3];
  for (std::byte b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(b));
    out += digits;
  }
  return out;
}

FakeOleObject::FakeOleObject(FakeLog& log)
    : log_(log), point_(com::ConnectionPoint::Make(static_cast<IConnectionPointContainer*>(this), kFakeEventIid)) {}

// FindConnectionPoint hands out counted references, so a host can still hold the point when this
// object goes. That is why it is detached here.
FakeOleObject::~FakeOleObject() {
  point_->Detach();
  log_.events.push_back("Released");
}

HRESULT FakeOleObject::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The fake's own dispatch interface is served by the plain IDispatch pointer, with a reference
  // added for the caller.
  if (riid == kFakeDispatchIid) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  // The switches are read at each query, so a test can hide an interface by changing the log, even
  // after the object was made.
  if (riid == IPersistStreamInit::iid && !log_.withPersistence) return E_NOINTERFACE;
  if (riid == IConnectionPointContainer::iid && !log_.withEvents) return E_NOINTERFACE;
  return Object::QueryInterface(riid, object);
}

HRESULT FakeOleObject::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

HRESULT FakeOleObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT FakeOleObject::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excepInfo, UINT*) {
  // The call is recorded before an answer is looked up, so failing and unanswered members appear
  // in the log too.
  RecordedCall call{member, flags, {}, false};
  for (UINT i = 0; i < params->cArgs; ++i) {
    call.types.push_back(params->rgvarg[i].vt);
    if (params->rgvarg[i].vt == VT_BSTR && params->rgvarg[i].bstrVal == nullptr) call.nullBstr = true;
  }
  log_.calls.push_back(call);
  log_.events.push_back("Invoke " + std::to_string(member));
  auto found = log_.answers.find(member);
  if (found == log_.answers.end()) return S_OK;
  const Answer& answer = found->second;
  // Releasing the strings from their owners passes them to the caller, who frees them as COM
  // requires.
  if (answer.hr == DISP_E_EXCEPTION && excepInfo) {
    *excepInfo = EXCEPINFO{};
    excepInfo->bstrDescription = com::MakeBstrFromUtf8(answer.description).release();
    excepInfo->bstrSource = com::MakeBstrFromUtf8(answer.source).release();
    excepInfo->scode = answer.scode;
  }
  if (FAILED(answer.hr)) return answer.hr;
  // The value comes from a function, so each get receives a freshly made VARIANT that the caller
  // may clear.
  if (result && answer.value) *result = answer.value();
  return S_OK;
}

HRESULT FakeOleObject::GetClassID(CLSID* clsid) {
  *clsid = kFakeClsid;
  return S_OK;
}
HRESULT FakeOleObject::IsDirty() { return S_FALSE; }

HRESULT FakeOleObject::Load(IStream* stream) {
  std::vector<std::byte> bytes;
  std::byte buffer[64];
  ULONG read = 0;
  // Reads until a call fails or delivers nothing: 150 bytes arrive as 64, 64 and 22. The bytes are
  // logged even when loadResult is a failure.
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0)
    bytes.insert(bytes.end(), buffer, buffer + read);
  log_.loads.push_back(bytes);
  log_.events.push_back("Load " + Hex(bytes));
  return log_.loadResult;
}

HRESULT FakeOleObject::Save(IStream*, BOOL) { return E_NOTIMPL; }
HRESULT FakeOleObject::GetSizeMax(ULARGE_INTEGER*) { return E_NOTIMPL; }

HRESULT FakeOleObject::InitNew() {
  log_.events.push_back("InitNew");
  return S_OK;
}

HRESULT FakeOleObject::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (riid != kFakeEventIid) return CONNECT_E_NOCONNECTION;
  log_.events.push_back("FindConnectionPoint");
  *point = point_.get();
  (*point)->AddRef();
  return S_OK;
}

void FakeOleObject::RaiseEvent(DISPID id, std::vector<VARIANT> args) {
  for (const com::ComPtr<IDispatch>& sink : point_->Sinks())
    log_.eventResults.push_back(com::InvokeMethod(sink.get(), id, args, nullptr));
}

HRESULT FakeFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto made = FakeOleObject::Make(log_);
  // A plain pointer without a reference, usable only while someone else keeps the object alive.
  last = made.get();
  return made->QueryInterface(riid, object);
}

FakeRegistration::FakeRegistration(FakeLog& log) : factory_(FakeFactory::Make(log)) {
  HRESULT hr = CoRegisterClassObject(kFakeClsid, factory_.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  EXPECT_EQ(hr, S_OK) << "registering the fake control";
}

FakeRegistration::~FakeRegistration() {
  // A cookie of zero means that nothing was registered.
  if (cookie_) CoRevokeClassObject(cookie_);
}

}  // namespace vcltest
