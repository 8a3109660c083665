// SPDX-License-Identifier: MIT
// Events: how a task's end reaches the program, raised to every sink of the
// one connection point.
#include "srcontrol/ServiceRequestControl.h"

#include <algorithm>
#include <string_view>

#include "control/QuorvaneSRIds.h"
#include "srcontrol/Request.h"

namespace quorvane::sr {

using std::to_string;

void ServiceRequestControl::Filled() {
  // A sink may release the last reference to the control during the event.
  com::ComPtr<ServiceRequestControl> self(this);
  if (Tracing()) TraceTask("end");
  const EventArgument args[] = {{VT_I2, taskNumber_},
                                {VT_I2, taskSetup_.device},
                                {VT_I2, code::SubsystemAnalogInput},
                                {VT_I2, code::ModePaced},
                                {VT_I2, 0}};
  Raise(dispid::OnBufferFilled, "OnBufferFilled", args);
}

void ServiceRequestControl::DataLost(LONG bufElement, std::string message) {
  com::ComPtr<ServiceRequestControl> self(this);
  // The handler of the event reads what happened where every request's
  // outcome is read.
  taskEnding_ = "AI task " + to_string(taskNumber_) + " lost samples";
  StoreOutcome({Result::SamplesLost, taskEnding_ + ": " + message});
  if (Tracing()) {
    TraceLine line = trace_->Line("task");
    line.Field("what", "lost")
        .Field("task", 1LL * taskNumber_)
        .Field("element", 1LL * bufElement)
        .Field("message", std::string_view(message));
    trace_->Write(line);
  }
  const EventArgument args[] = {
      {VT_I2, taskNumber_}, {VT_I2, taskSetup_.device}, {VT_I2, code::SubsystemAnalogInput}, {VT_I2, code::ModePaced},
      {VT_I4, 0},           {VT_I4, bufElement}};
  Raise(dispid::OnDataLost, "OnDataLost", args);
}

void ServiceRequestControl::CriticalError(std::string message) {
  com::ComPtr<ServiceRequestControl> self(this);
  taskEnding_ = "AI task " + to_string(taskNumber_) + " failed";
  StoreOutcome({Result::DeviceFailed, taskEnding_ + ": " + message});
  if (Tracing()) {
    TraceLine line = trace_->Line("task");
    line.Field("what", "error").Field("task", 1LL * taskNumber_).Field("message", std::string_view(message));
    trace_->Write(line);
  }
  // A device that failed (unplugged, its daemon gone) is closed, so that the
  // next request opens it afresh.
  CloseBoards("error");
  const EventArgument args[] = {
      {VT_I2, taskNumber_}, {VT_I2, taskSetup_.device}, {VT_I2, code::SubsystemAnalogInput}, {VT_I2, code::ModePaced}};
  Raise(dispid::OnCriticalError, "OnCriticalError", args);
}

void ServiceRequestControl::Raise(DISPID id, const char* name, std::span<const EventArgument> raised) {
  constexpr std::size_t kMaxArguments = 6;
  const std::size_t count = std::min(raised.size(), kMaxArguments);
  const auto sinks = events_->Sinks();
  if (sinks.empty() && Tracing())
    trace_->Write(
        trace_->Line("event").Field("dispid", 1LL * id).Field("name", name).Field("sink", 0LL).Field("taken", false));
  long long number = 0;
  for (const auto& sink : sinks) {
    ++number;
    // A sink that an earlier one unadvised gets nothing.
    bool advised = false;
    for (const auto& now : events_->Sinks()) advised |= now.get() == sink.get();
    if (!advised) continue;

    // Fresh values for each sink: a handler may write through its references.
    // Arguments sit last-first in DISPPARAMS.
    SHORT shorts[kMaxArguments] = {};
    LONG longs[kMaxArguments] = {};
    VARIANT args[kMaxArguments];
    const auto bind = [&] {
      for (std::size_t i = 0; i < count; ++i) {
        const EventArgument& arg = raised[count - 1 - i];
        VariantInit(&args[i]);
        args[i].vt = arg.vt | VT_BYREF;
        if (arg.vt == VT_I2) {
          shorts[i] = static_cast<SHORT>(arg.value);
          args[i].piVal = &shorts[i];
        } else {
          longs[i] = arg.value;
          args[i].plVal = &longs[i];
        }
      }
    };
    bind();
    DISPPARAMS params{args, nullptr, static_cast<UINT>(count), 0};
    com::unique_variant result;
    EXCEPINFO info{};
    UINT argErr = 0;
    const HRESULT hr =
        sink->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.get(), &info, &argErr);
    com::ClearExcepInfo(&info);
    if (Tracing()) {
      // Values as raised, not as the handler may have left them.
      bind();
      trace_->Write(trace_->Line("event")
                        .Field("dispid", 1LL * id)
                        .Field("name", name)
                        .Arguments(params)
                        .Field("sink", number)
                        .Field("hr", 1LL * hr)
                        .Field("taken", SUCCEEDED(hr)));
    }
  }
}

HRESULT ServiceRequestControl::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (riid != DIID_IQuorvaneSREvents) return CONNECT_E_NOCONNECTION;
  *point = events_.get();
  (*point)->AddRef();
  return S_OK;
}

}  // namespace quorvane::sr
