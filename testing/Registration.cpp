// SPDX-License-Identifier: MIT
// The recording control's class object, registered under the control's
// class identifier.
#include "testing/RecordingControl.h"

#include "control/QuorvaneSRIds.h"
#include "platform/com/Apartment.h"
#include "platform/com/HResult.h"
#include "platform/com/Object.h"
#include "platform/com/Registry.h"
#include "testing/RecordingObject.h"

namespace recording {

namespace {

// Makes ordinary CoCreateInstance calls in this process yield recording objects. Registration
// starts COM, empties the recorder and registers the factory; each creation then takes the next
// number from the recorder and builds an object on that slot. Teardown withdraws the class before
// closing COM.
class Factory final : public com::Object<Factory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return com::GuardComBorder([&] {
      Recorder& recorder = Recorder::Get();
      auto created = RecordingObject::Make(recorder.Slot(recorder.NoteCreated()));
      // The local reference goes on return, so an object whose interface was refused is destroyed
      // at once, though its number stays used.
      return created->QueryInterface(riid, object);
    });
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

Registration::Registration() {
  comInitialised_ = SUCCEEDED(CoInitialize(nullptr));
  Recorder::Get().Reset();
  auto factory = Factory::Make();
  const HRESULT hr = CoRegisterClassObject(quorvane::CLSID_QuorvaneSR, factory.get(), CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &cookie_);
  if (FAILED(hr)) {
    // A constructor that throws gets no destructor call, so a successful CoInitialize has to be
    // balanced here.
    if (comInitialised_) CoUninitialize();
    throw com::HResultError(hr, "registering the recording control failed");
  }
}

Registration::~Registration() {
  CoRevokeClassObject(cookie_);
  if (comInitialised_) CoUninitialize();
}

}  // namespace recording
