// SPDX-License-Identifier: MIT
#pragma once
// Identity of the service-request control: its class, its dispatch and event
// interfaces, and the dispatch identifiers of the members this system uses.
// The host (TQuorvaneSR) and the control's module share this one header.

#include "platform/com/Guid.h"
#include "platform/com/Interfaces.h"
#include "platform/com/Variant.h"

namespace quorvane {

inline constexpr CLSID CLSID_QuorvaneSR{0x3355C4E0, 0x15FA, 0x11CF, {0x8F, 0xBF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr IID DIID_IQuorvaneSR{0x3355C4E1, 0x15FA, 0x11CF, {0x8F, 0xBF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr IID DIID_IQuorvaneSREvents{
    0x3355C4E2, 0x15FA, 0x11CF, {0x8F, 0xBF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Properties, by declared type.
namespace dispid {
// VT_BSTR
inline constexpr DISPID Req_DLL_name = 2;
inline constexpr DISPID Message = 120;
// VT_I2
inline constexpr DISPID Evt_Tim_rateChannel = 29;
inline constexpr DISPID Sel_buf_N = 113;
inline constexpr DISPID Sel_chan_N = 117;
inline constexpr DISPID Req_device = 126;
inline constexpr DISPID Sel_chan_start = 137;
inline constexpr DISPID Sel_chan_startGainCode = 138;
// VT_I4
inline constexpr DISPID Res_Sta_ioValue = 7;
inline constexpr DISPID Evt_Tim_ratePeriod = 33;
inline constexpr DISPID Sel_buf_samples = 116;
// Enumerated codes, carried as VT_I4
inline constexpr DISPID Res_result = 3;
inline constexpr DISPID Evt_Tim_rateMode = 30;
inline constexpr DISPID Evt_Tim_rateClock = 31;
inline constexpr DISPID Evt_Tim_rateGate = 32;
inline constexpr DISPID Evt_Str_type = 49;
inline constexpr DISPID Evt_Stp_type = 82;
inline constexpr DISPID Req_op = 127;
inline constexpr DISPID Req_mode = 128;
inline constexpr DISPID Req_subsystem = 132;
inline constexpr DISPID Sel_buf_notify = 133;
inline constexpr DISPID Sel_chan_format = 135;
inline constexpr DISPID Evt_Tim_type = 142;

// Methods
inline constexpr DISPID Refresh = DISPID_REFRESH;  // -550
inline constexpr DISPID ConvertGainToCode = 149;
inline constexpr DISPID ConvertPeriodToTicks = 151;
inline constexpr DISPID CopyBufferToArray = 168;

// Events of the event interface; each passes task, device, subsystem and
// mode as VT_I2|VT_BYREF, first-first.
inline constexpr DISPID OnBufferFilled = 1;  // + bufIndex VT_I2|VT_BYREF
inline constexpr DISPID OnCriticalError = 2;
inline constexpr DISPID OnDataLost = 3;  // + bufIndex, bufElement VT_I4|VT_BYREF
inline constexpr DISPID OnServiceDone = 4;
inline constexpr DISPID OnServiceStart = 5;
inline constexpr DISPID OnStartEvent = 6;
inline constexpr DISPID OnStopEvent = 7;  // + bufIndex, bufElement VT_I4|VT_BYREF
inline constexpr DISPID OnTimerTic = 8;
inline constexpr DISPID OnUserBreak = 9;
}  // namespace dispid

// Every member above with its declared type (a method's result type, VT_EMPTY
// for none), for code that checks or prints calls by name. The read-only
// properties are results of requests, not requests: a program reads them and
// writes none.
enum class MemberKind { Property, Method, Event };
inline constexpr bool kReadOnly = true;
struct MemberInfo {
  DISPID id;
  MemberKind kind;
  VARTYPE type;
  const char* name;
  bool readOnly = false;
};

inline constexpr MemberInfo kMembers[] = {
    {dispid::Req_DLL_name, MemberKind::Property, VT_BSTR, "Req_DLL_name"},
    {dispid::Message, MemberKind::Property, VT_BSTR, "Message", kReadOnly},
    {dispid::Evt_Tim_rateChannel, MemberKind::Property, VT_I2, "Evt_Tim_rateChannel"},
    {dispid::Sel_buf_N, MemberKind::Property, VT_I2, "Sel_buf_N"},
    {dispid::Sel_chan_N, MemberKind::Property, VT_I2, "Sel_chan_N"},
    {dispid::Req_device, MemberKind::Property, VT_I2, "Req_device"},
    {dispid::Sel_chan_start, MemberKind::Property, VT_I2, "Sel_chan_start"},
    {dispid::Sel_chan_startGainCode, MemberKind::Property, VT_I2, "Sel_chan_startGainCode"},
    {dispid::Res_Sta_ioValue, MemberKind::Property, VT_I4, "Res_Sta_ioValue", kReadOnly},
    {dispid::Evt_Tim_ratePeriod, MemberKind::Property, VT_I4, "Evt_Tim_ratePeriod"},
    {dispid::Sel_buf_samples, MemberKind::Property, VT_I4, "Sel_buf_samples"},
    {dispid::Res_result, MemberKind::Property, VT_I4, "Res_result", kReadOnly},
    {dispid::Evt_Tim_rateMode, MemberKind::Property, VT_I4, "Evt_Tim_rateMode"},
    {dispid::Evt_Tim_rateClock, MemberKind::Property, VT_I4, "Evt_Tim_rateClock"},
    {dispid::Evt_Tim_rateGate, MemberKind::Property, VT_I4, "Evt_Tim_rateGate"},
    {dispid::Evt_Str_type, MemberKind::Property, VT_I4, "Evt_Str_type"},
    {dispid::Evt_Stp_type, MemberKind::Property, VT_I4, "Evt_Stp_type"},
    {dispid::Req_op, MemberKind::Property, VT_I4, "Req_op"},
    {dispid::Req_mode, MemberKind::Property, VT_I4, "Req_mode"},
    {dispid::Req_subsystem, MemberKind::Property, VT_I4, "Req_subsystem"},
    {dispid::Sel_buf_notify, MemberKind::Property, VT_I4, "Sel_buf_notify"},
    {dispid::Sel_chan_format, MemberKind::Property, VT_I4, "Sel_chan_format"},
    {dispid::Evt_Tim_type, MemberKind::Property, VT_I4, "Evt_Tim_type"},
    {dispid::Refresh, MemberKind::Method, VT_EMPTY, "Refresh"},
    {dispid::ConvertGainToCode, MemberKind::Method, VT_I2, "ConvertGainToCode"},
    {dispid::ConvertPeriodToTicks, MemberKind::Method, VT_I4, "ConvertPeriodToTicks"},
    {dispid::CopyBufferToArray, MemberKind::Method, VT_I4, "CopyBufferToArray"},
    {dispid::OnBufferFilled, MemberKind::Event, VT_EMPTY, "OnBufferFilled"},
    {dispid::OnCriticalError, MemberKind::Event, VT_EMPTY, "OnCriticalError"},
    {dispid::OnDataLost, MemberKind::Event, VT_EMPTY, "OnDataLost"},
    {dispid::OnServiceDone, MemberKind::Event, VT_EMPTY, "OnServiceDone"},
    {dispid::OnServiceStart, MemberKind::Event, VT_EMPTY, "OnServiceStart"},
    {dispid::OnStartEvent, MemberKind::Event, VT_EMPTY, "OnStartEvent"},
    {dispid::OnStopEvent, MemberKind::Event, VT_EMPTY, "OnStopEvent"},
    {dispid::OnTimerTic, MemberKind::Event, VT_EMPTY, "OnTimerTic"},
    {dispid::OnUserBreak, MemberKind::Event, VT_EMPTY, "OnUserBreak"},
};

// The member of that kind with that DISPID, or nullptr. Events live on their
// own interface, so their DISPIDs overlap those of the properties.
constexpr const MemberInfo* FindMember(DISPID id, MemberKind kind) {
  for (const auto& m : kMembers)
    if (m.id == id && m.kind == kind) return &m;
  return nullptr;
}

}  // namespace quorvane
