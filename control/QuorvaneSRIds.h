// SPDX-License-Identifier: MIT
#pragma once
// Identity of the service-request control: its class, its dispatch and event
// interfaces, the members this system uses, the codes of the requests it
// makes and the name of the driver it opens. The host (TQuorvaneSR), the
// handlers and the control's module share this one header.

#include <string>
#include <string_view>

#include "platform/com/Guid.h"
#include "platform/com/Interfaces.h"
#include "platform/com/Variant.h"

namespace quorvane {

inline constexpr CLSID CLSID_QuorvaneSR{0x3355C4E0, 0x15FA, 0x11CF, {0x8F, 0xBF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr IID DIID_IQuorvaneSR{0x3355C4E1, 0x15FA, 0x11CF, {0x8F, 0xBF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr IID DIID_IQuorvaneSREvents{
    0x3355C4E2, 0x15FA, 0x11CF, {0x8F, 0xBF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// The one driver the control knows, whatever board a device is.
inline constexpr std::u16string_view kDriverName = u"qmb6080s";

// The codes of the request properties that this system writes and the
// control knows.
namespace code {
// Req_op
inline constexpr LONG OpStart = 0;
inline constexpr LONG OpStop = 1;
inline constexpr LONG OpInitialise = 4;
// Req_subsystem
inline constexpr LONG SubsystemBoard = 0;
inline constexpr LONG SubsystemAnalogInput = 1;
inline constexpr LONG SubsystemDigitalInput = 3;
// Req_mode
inline constexpr LONG ModeNone = 0;
inline constexpr LONG ModeSingleValue = 1;
inline constexpr LONG ModePaced = 3;
// Evt_Tim_type, Evt_Tim_rateMode, Evt_Tim_rateClock, Evt_Tim_rateGate
inline constexpr LONG TimingNone = 0;
inline constexpr LONG TimingRateClock = 8;
inline constexpr LONG RateModePeriodic = 0;
inline constexpr LONG RateClockInternal = 0;
inline constexpr LONG RateGateNone = 2;
// Evt_Str_type, Evt_Stp_type
inline constexpr LONG StartNone = 0;
inline constexpr LONG StartSoftware = 1;
inline constexpr LONG StopNone = 0;
inline constexpr LONG StopBuffersFull = 5;
// Sel_buf_notify, Sel_chan_format
inline constexpr LONG NotifyEachBuffer = 1;
inline constexpr LONG FormatRaw = 0;
}  // namespace code

// The members, each named once here. Every list takes a macro X and applies
// it to each member in the order the state block and the module's slots
// depend on; the constants, the table below and the wrapper's typed
// accessors are all expanded from them.
//
// X(name, dispid, form, access): form is one of quorvane::form's types,
// access ReadWrite or ReadOnly. The read-only properties are results of
// requests, not requests: a program reads them and writes none.
#define QUORVANE_SR_PROPERTIES(X)                     \
  X(Req_DLL_name, 2, WideString, ReadWrite)           \
  X(Message, 120, WideString, ReadOnly)               \
  X(Evt_Tim_rateChannel, 29, Smallint, ReadWrite)     \
  X(Sel_buf_N, 113, Smallint, ReadWrite)              \
  X(Sel_chan_N, 117, Smallint, ReadWrite)             \
  X(Req_device, 126, Smallint, ReadWrite)             \
  X(Sel_chan_start, 137, Smallint, ReadWrite)         \
  X(Sel_chan_startGainCode, 138, Smallint, ReadWrite) \
  X(Res_Sta_ioValue, 7, Integer, ReadOnly)            \
  X(Evt_Tim_ratePeriod, 33, Integer, ReadWrite)       \
  X(Sel_buf_samples, 116, Integer, ReadWrite)         \
  X(Res_result, 3, Enumerated, ReadOnly)              \
  X(Evt_Tim_rateMode, 30, Enumerated, ReadWrite)      \
  X(Evt_Tim_rateClock, 31, Enumerated, ReadWrite)     \
  X(Evt_Tim_rateGate, 32, Enumerated, ReadWrite)      \
  X(Evt_Str_type, 49, Enumerated, ReadWrite)          \
  X(Evt_Stp_type, 82, Enumerated, ReadWrite)          \
  X(Req_op, 127, Enumerated, ReadWrite)               \
  X(Req_mode, 128, Enumerated, ReadWrite)             \
  X(Req_subsystem, 132, Enumerated, ReadWrite)        \
  X(Sel_buf_notify, 133, Enumerated, ReadWrite)       \
  X(Sel_chan_format, 135, Enumerated, ReadWrite)      \
  X(Evt_Tim_type, 142, Enumerated, ReadWrite)

// X(name, dispid, result type): VT_EMPTY for none. Refresh (-550) comes
// first.
#define QUORVANE_SR_METHODS(X)         \
  X(Refresh, DISPID_REFRESH, VT_EMPTY) \
  X(ConvertGainToCode, 149, VT_I2)     \
  X(ConvertPeriodToTicks, 151, VT_I4)  \
  X(CopyBufferToArray, 168, VT_I4)

// X(name, dispid): the events of the event interface. Each passes task,
// device, subsystem and mode as VT_I2|VT_BYREF, first-first; OnBufferFilled
// adds bufIndex (VT_I2|VT_BYREF), OnDataLost and OnStopEvent bufIndex and
// bufElement (VT_I4|VT_BYREF).
#define QUORVANE_SR_EVENTS(X) \
  X(OnBufferFilled, 1)        \
  X(OnCriticalError, 2)       \
  X(OnDataLost, 3)            \
  X(OnServiceDone, 4)         \
  X(OnServiceStart, 5)        \
  X(OnStartEvent, 6)          \
  X(OnStopEvent, 7)           \
  X(OnTimerTic, 8)            \
  X(OnUserBreak, 9)

// How a property travels and the C++ types its accessors take: Value is what
// a read gives, Argument what a write takes. Enumerated codes travel as VT_I4.
namespace form {
struct WideString {
  static constexpr VARTYPE type = VT_BSTR;
  using Value = std::u16string;
  using Argument = std::u16string_view;
};
struct Smallint {
  static constexpr VARTYPE type = VT_I2;
  using Value = SHORT;
  using Argument = SHORT;
};
struct Integer {
  static constexpr VARTYPE type = VT_I4;
  using Value = LONG;
  using Argument = LONG;
};
struct Enumerated {
  static constexpr VARTYPE type = VT_I4;
  using Value = LONG;
  using Argument = LONG;
};
}  // namespace form

enum class Access { ReadWrite, ReadOnly };

namespace dispid {
#define QUORVANE_SR_DISPID(name, id, ...) inline constexpr DISPID name = id;
QUORVANE_SR_PROPERTIES(QUORVANE_SR_DISPID)
QUORVANE_SR_METHODS(QUORVANE_SR_DISPID)
QUORVANE_SR_EVENTS(QUORVANE_SR_DISPID)
#undef QUORVANE_SR_DISPID
}  // namespace dispid

// Every member above with its declared type (a method's result type, VT_EMPTY
// for none), for code that checks or prints calls by name.
enum class MemberKind { Property, Method, Event };
struct MemberInfo {
  DISPID id;
  MemberKind kind;
  VARTYPE type;
  const char* name;
  bool readOnly = false;
};

inline constexpr MemberInfo kMembers[] = {
#define QUORVANE_SR_PROPERTY_INFO(name, id, Form, access) \
  {dispid::name, MemberKind::Property, form::Form::type, #name, Access::access == Access::ReadOnly},
#define QUORVANE_SR_METHOD_INFO(name, id, result) {dispid::name, MemberKind::Method, result, #name},
#define QUORVANE_SR_EVENT_INFO(name, id) {dispid::name, MemberKind::Event, VT_EMPTY, #name},
    QUORVANE_SR_PROPERTIES(QUORVANE_SR_PROPERTY_INFO)  //
    QUORVANE_SR_METHODS(QUORVANE_SR_METHOD_INFO)       //
    QUORVANE_SR_EVENTS(QUORVANE_SR_EVENT_INFO)
#undef QUORVANE_SR_PROPERTY_INFO
#undef QUORVANE_SR_METHOD_INFO
#undef QUORVANE_SR_EVENT_INFO
};

// The member of that kind with that DISPID, or nullptr. Events live on their
// own interface, so their DISPIDs overlap those of the properties.
constexpr const MemberInfo* FindMember(DISPID id, MemberKind kind) {
  for (const auto& m : kMembers)
    if (m.id == id && m.kind == kind) return &m;
  return nullptr;
}

}  // namespace quorvane
