// SPDX-License-Identifier: MIT
#pragma once
// A connection point for one outgoing dispatch interface, for objects that
// raise events: it keeps the advised sinks and calls them through IDispatch.

#include <map>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Interfaces.h"
#include "platform/com/Object.h"

namespace com {

class ConnectionPoint final : public Object<ConnectionPoint, IConnectionPoint> {
 public:
  // container is not AddRef'd: the container owns the point and outlives it,
  // and Detach() cuts the link when the container goes.
  ConnectionPoint(IConnectionPointContainer* container, const IID& eventIid);

  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  // The sink must answer the event interface or IDispatch; it is AddRef'd.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;

  // The sinks advised now, each AddRef'd in the returned copy, so a sink that
  // unadvises during the event does not pull the list from under the caller.
  std::vector<ComPtr<IDispatch>> Sinks() const;
  bool HasSinks() const noexcept { return !sinks_.empty(); }
  // Releases every sink and the link to the container.
  void Detach() noexcept;

 private:
  IConnectionPointContainer* container_;
  IID eventIid_;
  DWORD nextCookie_ = 1;
  std::map<DWORD, ComPtr<IDispatch>> sinks_;
};

}  // namespace com
