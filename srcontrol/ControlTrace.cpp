// SPDX-License-Identifier: MIT
// The request trace's lines for the control's own doings: its creation,
// every Invoke, and a task's start and end.
#include "srcontrol/ServiceRequestControl.h"

#include <string_view>
#include <vector>

#include "control/QuorvaneSRIds.h"

namespace quorvane::sr {
namespace {

// Each of the three methods takes a line from trace_, adds its fields and writes it. None of them
// tests whether tracing is on, so the caller has to ask Tracing() first, as the request code does.
// They report the control's current members, such as properties_ and taskSetup_, so those must be
// up to date before the call. TraceKind names an Invoke by its flags, with a put taking precedence
// over a call and anything else counted as a get.
const char* TraceKind(WORD flags) {
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return "put";
  // Flags that combine method and get, 1 | 2 = 3, are therefore traced as a call even when the
  // member is a property.
  if (flags & DISPATCH_METHOD) return "call";
  return "get";
}

}  // namespace

void ServiceRequestControl::TraceCreate() {
  std::vector<SHORT> devices;
  std::vector<std::string> boards;
  // One loop fills both lists, so the entry at a given index in boards belongs to the device at
  // that index in devices.
  for (const auto& [device, entry] : settings_.devices.Entries()) {
    devices.push_back(device);
    boards.push_back(entry.Text());
  }
  TraceLine line = trace_->Line("create");
  line.Field("clsid", com::FormatGuid(CLSID_QuorvaneSR))
      .Integers("devices", devices)
      .Field("di", static_cast<long long>(settings_.digitalInput));
  // Only where something is not the simulated board's default, so the
  // usual line stays as it was.
  if (boards != std::vector<std::string>(boards.size(), "simulated")) line.Texts("boards", boards);
  if (!settings_.file.empty()) line.Field("settings", std::string_view(settings_.file));
  if (const std::vector<std::string> problems = settings_.Problems(); !problems.empty())
    line.Texts("problems", problems);
  trace_->Write(line);
}

void ServiceRequestControl::TraceInvoke(DISPID member, const Member* known, WORD flags, const DISPPARAMS* params,
                                        const VARIANT& out, HRESULT hr, const CallRecord& record) {
  TraceLine line = trace_->Line(TraceKind(flags));
  line.Field("dispid", 1LL * member);
  if (known)
    line.Field("name", known->name);
  else
    line.Null("name");
  line.Field("flags", 1LL * flags);
  // With a count but no array there is nothing to read, so the field is left out.
  if (params && (params->cArgs == 0 || params->rgvarg)) line.Arguments(*params);
  line.Field("hr", 1LL * hr);
  if (SUCCEEDED(hr) && out.vt != VT_EMPTY) line.Variant("value", out);
  if (!record.error.empty()) line.Field("error", std::string_view(record.error));
  // The result and message are read back from the properties, so the outcome must be stored there
  // before this call.
  if (record.outcome)
    line.Field("result", 1LL * properties_.Integer(dispid::Res_result))
        .Field("message", com::ToUtf8(properties_.Text(dispid::Message)));
  trace_->Write(line);
}

void ServiceRequestControl::TraceTask(const char* what, const char* why) {
  TraceLine line = trace_->Line("task");
  line.Field("what", what).Field("task", 1LL * taskNumber_);
  // Only a start line dereferences task_, so it must be set by then. The string_view makes this
  // compare the text, not the pointers.
  if (std::string_view(what) == "start") {
    const TaskSetup& s = taskSetup_;
    line.Field("device", 1LL * s.device)
        .Field("channel", 1LL * s.channel)
        .Field("gain_code", 1LL * s.gainCode)
        .Field("period_ticks", 1LL * s.periodTicks)
        .Field("samples", 1LL * s.samples)
        .Field("due_us", trace_->Micros(task_->Due()));
    task_->Describe(line);
  }
  if (why) line.Field("why", why);
  trace_->Write(line);
}

}  // namespace quorvane::sr
