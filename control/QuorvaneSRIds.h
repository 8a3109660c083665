#pragma once
// Identity of the service-request control: its class, its dispatch and event
// interfaces, and the dispatch identifiers of the members this system uses.
// The host (TQuorvaneSR) and the control's module share this one header.

#include "platform/com/Guid.h"
#include "platform/com/Interfaces.h"

namespace quorvane {

inline constexpr CLSID CLSID_QuorvaneSR{
    0x3355C4E0, 0x15FA, 0x11CF, {0x8F, 0xBF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr IID DIID_IQuorvaneSR{
    0x3355C4E1, 0x15FA, 0x11CF, {0x8F, 0xBF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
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
inline constexpr DISPID OnBufferFilled = 1;   // + bufIndex VT_I2|VT_BYREF
inline constexpr DISPID OnCriticalError = 2;
inline constexpr DISPID OnDataLost = 3;       // + bufIndex, bufElement VT_I4|VT_BYREF
inline constexpr DISPID OnServiceDone = 4;
inline constexpr DISPID OnServiceStart = 5;
inline constexpr DISPID OnStartEvent = 6;
inline constexpr DISPID OnStopEvent = 7;      // + bufIndex, bufElement VT_I4|VT_BYREF
inline constexpr DISPID OnTimerTic = 8;
inline constexpr DISPID OnUserBreak = 9;
}  // namespace dispid

}  // namespace quorvane
