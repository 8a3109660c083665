// SPDX-License-Identifier: MIT
#pragma once
// What the control's harnesses share: COM initialised on the fuzzing thread
// once, its apartment on a clock that only the harness moves, and the
// simulated control created by its class identifier from the build's
// registry, as a host creates it.

#include <cstdlib>

#include "control/QuorvaneSRIds.h"
#include "fuzz/ByteReader.h"
#include "platform/com/Apartment.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Object.h"
#include "platform/com/Registry.h"

namespace fuzz {

// Once per process. The control also writes its request trace, to nowhere,
// so that its printing of every argument is fuzzed along.
inline void StartApartment(com::ManualClock& clock) {
  setenv("QUORVANE_SR_TRACE", "/dev/null", 1);
  Require(SUCCEEDED(CoInitialize(nullptr)), "CoInitialize failed");
  com::SetApartmentClock(&clock);
}

template <class Interface>
com::ComPtr<Interface> CreateControl() {
  com::ComPtr<Interface> control;
  const HRESULT hr = CoCreateInstance(quorvane::CLSID_QuorvaneSR, nullptr, CLSCTX_INPROC_SERVER, IidOf<Interface>(),
                                      control.put_void());
  Require(SUCCEEDED(hr) && control, "the control cannot be created from " + com::RegistryFolder().string());
  return control;
}

}  // namespace fuzz
