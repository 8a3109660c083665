// SPDX-License-Identifier: MIT
#include "platform/com/ConnectionPoint.h"

#include <limits>

namespace com {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& eventIid)
    : container_(container), eventIid_(eventIid) {}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = eventIid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = container_;
  if (!container_) return E_UNEXPECTED;
  container_->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie) *cookie = 0;
  if (!sink || !cookie) return E_POINTER;
  if (nextCookie_ == std::numeric_limits<DWORD>::max()) return CONNECT_E_ADVISELIMIT;
  // An event interface is a dispatch interface, so either answer serves as
  // the IDispatch that events are invoked on.
  ComPtr<IDispatch> dispatch;
  if (FAILED(sink->QueryInterface(eventIid_, dispatch.put_void())) || !dispatch) {
    if (FAILED(sink->QueryInterface(IDispatch::iid, dispatch.put_void())) || !dispatch) return CONNECT_E_CANNOTCONNECT;
  }
  return GuardComBorder([&] {
    sinks_.emplace(nextCookie_, std::move(dispatch));
    *cookie = nextCookie_++;
    return S_OK;
  });
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  auto it = sinks_.find(cookie);
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  // Out of the map before the Release, which may call back into the point.
  ComPtr<IDispatch> sink = std::move(it->second);
  sinks_.erase(it);
  return S_OK;
}

std::vector<ComPtr<IDispatch>> ConnectionPoint::Sinks() const {
  std::vector<ComPtr<IDispatch>> out;
  out.reserve(sinks_.size());
  for (const auto& [cookie, sink] : sinks_) out.push_back(sink);
  return out;
}

void ConnectionPoint::Detach() noexcept {
  container_ = nullptr;
  std::map<DWORD, ComPtr<IDispatch>> sinks;
  sinks.swap(sinks_);
}

}  // namespace com
