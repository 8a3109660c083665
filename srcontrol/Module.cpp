// SPDX-License-Identifier: MIT
// The module's two exported entry points; everything else stays hidden.

#include "control/QuorvaneSRIds.h"
#include "platform/com/ClassFactory.h"
#include "srcontrol/ServiceRequestControl.h"

// Gives COM the class object for the one CLSID served here and passes on whether the module may be
// unloaded.
#define QUORVANE_SR_EXPORT extern "C" [[gnu::visibility("default")]]

QUORVANE_SR_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The pointer is already null here, so a refused class leaves no stale value behind.
  if (clsid != quorvane::CLSID_QuorvaneSR) return CLASS_E_CLASSNOTAVAILABLE;
  return com::ServeClassObject<quorvane::sr::ServiceRequestControl>(riid, object);
}

QUORVANE_SR_EXPORT HRESULT DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }
