// SPDX-License-Identifier: MIT
#include "srcontrol/ServiceRequestControl.h"

#include <atomic>

#include "control/QuorvaneSRIds.h"

namespace quorvane::sr {
namespace {
std::atomic<long> g_objectsCreated{0};
}  // namespace

ServiceRequestControl::ServiceRequestControl()
    : number_(++g_objectsCreated),
      settings_(Settings::Read()),
      trace_(settings_.tracePath.empty() ? nullptr : RequestTrace::Open(settings_.tracePath.c_str(), number_)),
      events_(com::ConnectionPoint::Make(static_cast<IConnectionPointContainer*>(this), DIID_IQuorvaneSREvents)) {
  if (Tracing()) TraceCreate();
}

ServiceRequestControl::~ServiceRequestControl() {
  DropTask("release");
  CloseBoards("release");
  events_->Detach();
  if (Tracing()) trace_->Write(trace_->Line("destroy"));
}

HRESULT ServiceRequestControl::QueryInterface(REFIID riid, void** object) {
  if (object && riid == DIID_IQuorvaneSR) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  return Object::QueryInterface(riid, object);
}

}  // namespace quorvane::sr
