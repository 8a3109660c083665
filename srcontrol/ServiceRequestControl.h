#pragma once
// The simulated service-request control: the COM object a host creates by
// the control's class identifier. Everything it is asked goes through
// IDispatch::Invoke; it keeps its stored state through IPersistStreamInit
// and raises its events through one connection point.

#include <memory>
#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Interfaces.h"
#include "platform/com/Object.h"
#include "simulator/Board.h"
#include "simulator/Invocation.h"
#include "simulator/PacedTask.h"
#include "simulator/PropertyTable.h"
#include "simulator/Request.h"
#include "simulator/RequestTrace.h"
#include "simulator/StateBlock.h"

namespace quorvane::sim {

class ServiceRequestControl final
    : public com::Object<ServiceRequestControl, IDispatch, IPersistStreamInit, IConnectionPointContainer> {
 public:
  // Reads the board's settings and the trace file from the environment.
  ServiceRequestControl();
  ~ServiceRequestControl() override;

  // Also answers the control's dispatch interface, which hosts ask for by name.
  HRESULT QueryInterface(REFIID riid, void** object) override;

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;

  // IPersistStreamInit
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
  HRESULT InitNew() override;

  // IConnectionPointContainer
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

 private:
  // What a member call left for the trace besides its HRESULT.
  struct CallRecord {
    std::string error;  // the description of a DISP_E_EXCEPTION
    bool outcome = false;  // Res_result and Message were set
  };

  HRESULT Dispatch(const Member& member, Invocation::Access access, const DISPPARAMS& params, VARIANT* out,
                   EXCEPINFO* excepInfo, UINT* argErr, CallRecord& record);
  HRESULT Put(const Member& property, const VARIANT& value);
  HRESULT Call(const Member& method, const Invocation& args, VARIANT* out, EXCEPINFO* excepInfo, UINT* argErr,
               CallRecord& record);
  HRESULT ConvertGainToCode(const Invocation& args, VARIANT* out, EXCEPINFO* excepInfo, UINT* argErr,
                            CallRecord& record);
  HRESULT ConvertPeriodToTicks(const Invocation& args, VARIANT* out, EXCEPINFO* excepInfo, UINT* argErr,
                               CallRecord& record);
  HRESULT CopyBufferToArray(const Invocation& args, VARIANT* out, UINT* argErr, CallRecord& record);
  void SetOutcome(const Outcome& outcome, CallRecord& record);

  // Requests.
  Outcome Carry(const Request& request);
  Outcome StartTask(const Request& request);
  Outcome StopTask(LONG subsystem);
  bool TaskRunning() const noexcept;
  // Ends the task and drops its buffer, as when the driver goes.
  void DropTask(const char* why);
  void TaskFilled();
  void RaiseBufferFilled(SHORT task, SHORT device, SHORT subsystem, SHORT mode, SHORT bufIndex);

  void TraceInvoke(DISPID member, const Member* known, WORD flags, const DISPPARAMS* params, const VARIANT& out,
                   HRESULT hr, const CallRecord& record);
  void TraceTask(const char* what, const PacedTask& task, const char* why = nullptr);

  com::ModuleReference module_;
  const long number_;
  std::unique_ptr<RequestTrace> trace_;
  Board board_;
  PropertyTable properties_;
  StateBlock state_;
  com::ComPtr<com::ConnectionPoint> events_;
  std::unique_ptr<PacedTask> task_;
  SHORT tasksStarted_ = 0;
};

}  // namespace quorvane::sim
