// SPDX-License-Identifier: MIT
#include "app/tests/handlers/Requests.h"

namespace requests {

using namespace recording;
namespace id = quorvane::dispid;

// Builds, in order, the dispatch calls that each handler is expected to make. An entry names the
// control, the kind of access and the member, and for writes and method calls also the types and
// values. The flag parameter selects the ending: after a refusal the last entry reads Message.
// Nothing here touches a control, so the lists can also be built just for their length, before a
// program runs.
std::vector<ExpectedCall> Init(SHORT device, bool accepted, const Reported& reported) {
  std::vector<ExpectedCall> calls{
      {DI, PUT, id::Req_DLL_name, VT_BSTR, u"qmb6080s"},
      {DI, PUT, id::Req_device, VT_I2, device},
      {DI, PUT, id::Req_subsystem, VT_I4, 0},
      {DI, PUT, id::Req_mode, VT_I4, 0},
      {DI, PUT, id::Req_op, VT_I4, 4},
      {DI, CALL, id::Refresh},
      {DI, GET, id::Res_result},
  };
  // A refusal stops after 8 calls, before the first one on SR_AI; acceptance gives 11.
  if (!accepted) {
    calls.push_back({DI, GET, id::Message});
    return calls;
  }
  // Each value is read from SR_DI and written to SR_AI before the next is read. The written values
  // come from reported, since SR_DI may have changed them during Refresh.
  calls.insert(calls.end(), {
                                {DI, GET, id::Req_DLL_name},
                                {AI, PUT, id::Req_DLL_name, VT_BSTR, reported.driverName},
                                {DI, GET, id::Req_device},
                                {AI, PUT, id::Req_device, VT_I2, reported.device},
                            });
  return calls;
}

// Only the last entry depends on the outcome, so both lists have 14 calls and the value is never
// read after a refusal.
std::vector<ExpectedCall> ReadDI(bool accepted) {
  return {
      {DI, PUT, id::Req_op, VT_I4, 0},
      {DI, PUT, id::Req_subsystem, VT_I4, 3},
      {DI, PUT, id::Req_mode, VT_I4, 1},
      {DI, PUT, id::Evt_Tim_type, VT_I4, 0},
      {DI, PUT, id::Evt_Str_type, VT_I4, 0},
      {DI, PUT, id::Evt_Stp_type, VT_I4, 0},
      {DI, PUT, id::Sel_chan_N, VT_I2, 1},
      {DI, PUT, id::Sel_chan_start, VT_I2, 0},
      {DI, PUT, id::Sel_chan_startGainCode, VT_I2, 0},
      {DI, PUT, id::Sel_buf_N, VT_I2, 0},
      {DI, PUT, id::Sel_chan_format, VT_I4, 0},
      {DI, CALL, id::Refresh},
      {DI, GET, id::Res_result},
      accepted ? ExpectedCall{DI, GET, id::Res_Sta_ioValue} : ExpectedCall{DI, GET, id::Message},
  };
}

// ticks and gainCode are the control's answers to the two conversion calls, and each is expected
// in the write that follows its conversion. With ticks = 4321, call 8 converts the period and call
// 9 writes 4321.
std::vector<ExpectedCall> StartAI(bool accepted, LONG ticks, SHORT gainCode) {
  std::vector<ExpectedCall> calls{
      {AI, PUT, id::Req_op, VT_I4, 0},
      {AI, PUT, id::Req_subsystem, VT_I4, 1},
      {AI, PUT, id::Req_mode, VT_I4, 3},
      {AI, PUT, id::Evt_Tim_type, VT_I4, 8},
      {AI, PUT, id::Evt_Tim_rateChannel, VT_I2, 253},
      {AI, PUT, id::Evt_Tim_rateMode, VT_I4, 0},
      {AI, PUT, id::Evt_Tim_rateClock, VT_I4, 0},
      {AI, CALL, id::ConvertPeriodToTicks, {{VT_I2, 253}, {VT_R4, 0.01f}}},
      {AI, PUT, id::Evt_Tim_ratePeriod, VT_I4, ticks},
      {AI, PUT, id::Evt_Tim_rateGate, VT_I4, 2},
      {AI, PUT, id::Evt_Str_type, VT_I4, 1},
      {AI, PUT, id::Evt_Stp_type, VT_I4, 5},
      {AI, PUT, id::Sel_chan_N, VT_I2, 1},
      {AI, PUT, id::Sel_chan_start, VT_I2, 0},
      {AI, CALL, id::ConvertGainToCode, {{VT_R4, -1.0f}}},
      {AI, PUT, id::Sel_chan_startGainCode, VT_I2, gainCode},
      {AI, PUT, id::Sel_buf_N, VT_I2, 1},
      {AI, PUT, id::Sel_buf_samples, VT_I4, 100},
      {AI, PUT, id::Sel_buf_notify, VT_I4, 1},
      {AI, PUT, id::Sel_chan_format, VT_I4, 0},
      {AI, CALL, id::Refresh},
      {AI, GET, id::Res_result},
  };
  // 22 calls when accepted, 23 when refused.
  if (!accepted) calls.push_back({AI, GET, id::Message});
  return calls;
}

// buffer is the address of the variant passed by reference, whose array must run from 0 to 100. It
// may be null when only the length of the list is wanted.
std::vector<ExpectedCall> CopyBuffer(SHORT bufIndex, const VARIANT* buffer, bool copied) {
  std::vector<ExpectedCall> calls{
      {AI,
       CALL,
       id::CopyBufferToArray,
       {{VT_I2, bufIndex},
        {VT_I4, 0},
        {VT_I4, 100},
        {VT_VARIANT | VT_BYREF, ArrayRef{VT_ARRAY | VT_R4, 0, 100, buffer, true}},
        {VT_I4, 4},
        {VT_R4, 0.0f},
        {VT_R4, 0.0f}}},
  };
  if (!copied) calls.push_back({AI, GET, id::Message});
  return calls;
}

// The event itself tells of the end, so the handler reads the text without asking for Res_result.
std::vector<ExpectedCall> TaskEnded() { return {{AI, GET, id::Message}}; }

// SR_AI's request must be refreshed while its driver name is still set, so the name is cleared
// after Refresh. SR_DI gets no request, only the cleared name.
std::vector<ExpectedCall> Unload() {
  return {
      {AI, PUT, id::Req_op, VT_I4, 1},
      {AI, CALL, id::Refresh},
      {AI, PUT, id::Req_DLL_name, VT_BSTR, nullptr},
      {DI, PUT, id::Req_DLL_name, VT_BSTR, nullptr},
  };
}

}  // namespace requests
