// SPDX-License-Identifier: MIT
// A server module that cannot be loaded: it needs a library the loader does
// not find.

#include "platform/com/Interfaces.h"

extern "C" int HiddenDependencyAnswer();

extern "C" HRESULT DllGetClassObject(REFCLSID, REFIID, void** object) {
  if (object) *object = nullptr;
  // Uses the library, so that the link keeps the module's need of it.
  return HiddenDependencyAnswer() == 42 ? CLASS_E_CLASSNOTAVAILABLE : E_FAIL;
}
