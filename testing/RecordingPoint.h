// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "control/QuorvaneSRIds.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Object.h"
#include "testing/RecordingControl.h"
#include "testing/RecordingObject.h"

namespace recording {

// Keeps the sinks in the runtime's connection point and records each
// Advise and Unadvise, or refuses them as scripted.
class RecordingPoint final : public com::Object<RecordingPoint, IConnectionPoint> {
 public:
  RecordingPoint(RecordingObject* owner, Instance& slot)
      : owner_(owner), slot_(slot), inner_(com::ConnectionPoint::Make(owner, quorvane::DIID_IQuorvaneSREvents)) {}

  HRESULT GetConnectionInterface(IID* iid) override { return inner_->GetConnectionInterface(iid); }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    return inner_->GetConnectionPointContainer(container);
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    // A scripted refusal never reaches the inner point, so no sink is stored, but the attempt is
    // recorded all the same.
    HRESULT hr = slot_.adviseResult;
    if (SUCCEEDED(hr)) hr = inner_->Advise(sink, cookie);
    // The cookie is kept in the id field, which lets an Unadvise entry be matched to its Advise. A
    // failed call or a null cookie pointer gives 0.
    owner_->Record(Kind::Advise, SUCCEEDED(hr) && cookie ? static_cast<DISPID>(*cookie) : 0, hr);
    return hr;
  }
  HRESULT Unadvise(DWORD cookie) override {
    // No script applies here: the inner point decides the result, and a failure is recorded too.
    const HRESULT hr = inner_->Unadvise(cookie);
    owner_->Record(Kind::Unadvise, static_cast<DISPID>(cookie), hr);
    return hr;
  }

  std::vector<com::ComPtr<IDispatch>> Sinks() const { return inner_->Sinks(); }
  void Detach() noexcept { inner_->Detach(); }

 private:
  // Not counted, because the object holds a counted reference to this point and one in return
  // would keep both alive for good.
  RecordingObject* owner_;
  Instance& slot_;
  com::ComPtr<com::ConnectionPoint> inner_;
};

}  // namespace recording
