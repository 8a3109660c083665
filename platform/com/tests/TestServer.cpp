// SPDX-License-Identifier: MIT
// A minimal in-process server: one class whose objects tell their class.

#include "platform/com/tests/TestServer.h"
#include "platform/com/ClassFactory.h"

namespace {

class TestObject final : public com::Object<TestObject, IPersist> {
 public:
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = comtest::kTestServerClass;
    return S_OK;
  }

 private:
  // Lives exactly as long as the object, so the module is referenced from construction to
  // destruction.
  com::ModuleReference module_;
};

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  // The null check must precede the store below; clearing the pointer then means that a caller
  // refused for another class finds null, not a stale value.
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != comtest::kTestServerClass) return CLASS_E_CLASSNOTAVAILABLE;
  return com::ServeClassObject<TestObject>(riid, object);
}

extern "C" HRESULT DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }
