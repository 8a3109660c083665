// SPDX-License-Identifier: MIT
#pragma once
// The service-request control: the COM object a host creates by the
// control's class identifier. Everything it is asked goes through
// IDispatch::Invoke; it keeps its stored state through IPersistStreamInit
// and raises its events through one connection point. The boards that the
// device table names do the hardware work under it.

#include <map>
#include <memory>
#include <span>
#include <string>

#include "boards/interface/Board.h"
#include "boards/interface/DeviceTable.h"
#include "boards/interface/RequestTrace.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Interfaces.h"
#include "platform/com/Object.h"
#include "srcontrol/Invocation.h"
#include "srcontrol/PropertyValues.h"
#include "srcontrol/StateBlock.h"

namespace quorvane::sr {

struct Request;

// Its members are defined in a file for each concern: life and identity
// here (ServiceRequestControl.cpp), and ControlDispatch, ControlMethods,
// ControlRequests, ControlEvents, ControlTrace and ControlPersistence.
class ServiceRequestControl final
    : public com::Object<ServiceRequestControl, IDispatch, IPersistStreamInit, IConnectionPointContainer>,
      private TaskEvents {
 public:
  // Reads the device table, the switch bank and the trace file from the
  // settings (environment over the user's settings file).
  ServiceRequestControl();
  ~ServiceRequestControl() override;

  // Also answers the control's dispatch interface, which hosts ask for by name.
  HRESULT QueryInterface(REFIID riid, void** object) override;

  // IDispatch (ControlDispatch.cpp)
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;

  // IPersistStreamInit (ControlPersistence.cpp)
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
  HRESULT InitNew() override;

  // IConnectionPointContainer: the events' one connection point (ControlEvents.cpp)
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

 private:
  // What a member call left for the trace besides its HRESULT.
  struct CallRecord {
    std::string error;     // the description of a DISP_E_EXCEPTION
    bool outcome = false;  // Res_result and Message were set
  };

  // ControlDispatch.cpp
  HRESULT Dispatch(const Member& member, Invocation::Access access, const DISPPARAMS& params, VARIANT* out,
                   EXCEPINFO* excepInfo, UINT* argErr, CallRecord& record);
  HRESULT Put(const Member& property, const VARIANT& value);
  HRESULT Call(const Member& method, const Invocation& args, VARIANT* out, EXCEPINFO* excepInfo, UINT* argErr,
               CallRecord& record);
  // ControlMethods.cpp
  HRESULT ConvertGainToCode(const Invocation& args, VARIANT* out, EXCEPINFO* excepInfo, UINT* argErr,
                            CallRecord& record);
  HRESULT ConvertPeriodToTicks(const Invocation& args, VARIANT* out, EXCEPINFO* excepInfo, UINT* argErr,
                               CallRecord& record);
  HRESULT CopyBufferToArray(const Invocation& args, VARIANT* out, UINT* argErr, CallRecord& record);
  void SetOutcome(const Outcome& outcome, CallRecord& record);
  // Res_result and Message; also how a task's early end is left for the
  // handler of its event.
  void StoreOutcome(const Outcome& outcome);

  // Requests (ControlRequests.cpp).
  Outcome Carry(const Request& request);
  // The device's board, opened at its first use; nullptr with the failure.
  Board* OpenBoard(SHORT device, Outcome* failure);
  Outcome Initialise(const Request& request);
  Outcome ReadDigital(const Request& request);
  Outcome StartTask(const Request& request);
  Outcome StopTask(LONG subsystem);
  bool TaskRunning() const noexcept;
  // Ends the task and drops its buffer, as when the driver goes.
  void DropTask(const char* why);
  // Closes every board, once their task is gone.
  void CloseBoards(const char* why);

  // TaskEvents: how the running task ends, raised as events
  // (ControlEvents.cpp).
  void Filled() override;
  void DataLost(LONG bufElement, std::string message) override;
  void CriticalError(std::string message) override;

  // An event argument as raised: its type (VT_I2 or VT_I4) and value.
  struct EventArgument {
    VARTYPE vt;
    LONG value;
  };
  void Raise(DISPID id, const char* name, std::span<const EventArgument> args);

  // Whether lines are still written: a trace that stopped takes nothing more,
  // so no line is built for it.
  bool Tracing() const noexcept { return trace_ && !trace_->Stopped(); }
  // The trace's lines (ControlTrace.cpp), each written only while Tracing().
  void TraceCreate();
  void TraceInvoke(DISPID member, const Member* known, WORD flags, const DISPPARAMS* params, const VARIANT& out,
                   HRESULT hr, const CallRecord& record);
  void TraceTask(const char* what, const char* why = nullptr);

  struct OpenedBoard {
    std::unique_ptr<Board> board;
    std::string description;  // what Open said of it
  };

  com::ModuleReference module_;
  const long number_;
  Settings settings_;
  std::unique_ptr<RequestTrace> trace_;
  PropertyValues properties_;
  StateBlock state_;
  com::ComPtr<com::ConnectionPoint> events_;
  std::map<SHORT, OpenedBoard> boards_;
  // The running or last task, and what it was started with.
  std::unique_ptr<Task> task_;
  TaskSetup taskSetup_;
  SHORT taskNumber_ = 0;  // 0 before the first task
  // How the last task ended early, for a copy that finds no samples.
  std::string taskEnding_;
};

}  // namespace quorvane::sr
