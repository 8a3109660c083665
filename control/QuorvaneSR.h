// SPDX-License-Identifier: MIT
#pragma once
// TQuorvaneSR: the service-request control as hosted on a form. Typed
// properties and methods over IDispatch::Invoke, each value in its declared
// type; a failing call raises EOleException or EOleSysError, and so does a
// result that cannot be converted to its declared type.
//
// Layouts name the class "TQuorvaneSR"; linking quorvane_control registers it.

#include <string>

#include "control/QuorvaneSRIds.h"
#include "platform/vcl/OleCtrls.h"

using TOleEnum = LONG;  // enumerated codes travel as VT_I4

// The events' handler types, with the arguments of the control's event
// interface in its order.
using TQuorvaneSRBufferFilled =
    std::function<void(TObject* Sender, SHORT& task, SHORT& device, SHORT& subsystem, SHORT& mode, SHORT& bufIndex)>;
using TQuorvaneSRCriticalError =
    std::function<void(TObject* Sender, SHORT& task, SHORT& device, SHORT& subsystem, SHORT& mode)>;
using TQuorvaneSRDataLost = std::function<void(TObject* Sender, SHORT& task, SHORT& device, SHORT& subsystem,
                                               SHORT& mode, LONG& bufIndex, LONG& bufElement)>;

class TQuorvaneSR : public TOleControl {
 public:
  explicit TQuorvaneSR(TOwner AOwner);

  // Wide-string properties; an empty text goes out as a null BSTR.
  std::u16string Get_Req_DLL_name();
  void Set_Req_DLL_name(std::u16string_view value);
  std::u16string Get_Message();

  // 16-bit properties.
  SHORT Get_Req_device();
  void Set_Req_device(SHORT value);
  void Set_Evt_Tim_rateChannel(SHORT value);
  void Set_Sel_buf_N(SHORT value);
  void Set_Sel_chan_N(SHORT value);
  void Set_Sel_chan_start(SHORT value);
  void Set_Sel_chan_startGainCode(SHORT value);

  // 32-bit properties.
  LONG Get_Res_Sta_ioValue();
  void Set_Evt_Tim_ratePeriod(LONG value);
  void Set_Sel_buf_samples(LONG value);

  // Enumerated codes.
  TOleEnum Get_Res_result();
  void Set_Req_op(TOleEnum value);
  void Set_Req_subsystem(TOleEnum value);
  void Set_Req_mode(TOleEnum value);
  void Set_Evt_Tim_type(TOleEnum value);
  void Set_Evt_Tim_rateMode(TOleEnum value);
  void Set_Evt_Tim_rateClock(TOleEnum value);
  void Set_Evt_Tim_rateGate(TOleEnum value);
  void Set_Evt_Str_type(TOleEnum value);
  void Set_Evt_Stp_type(TOleEnum value);
  void Set_Sel_buf_notify(TOleEnum value);
  void Set_Sel_chan_format(TOleEnum value);

  // Methods.
  void Refresh();
  SHORT ConvertGainToCode(FLOAT gain);
  LONG ConvertPeriodToTicks(SHORT channel, FLOAT period);
  // array is passed by reference (VT_VARIANT|VT_BYREF) so the control can fill it.
  LONG CopyBufferToArray(SHORT bufIndex, LONG first, LONG last, VARIANT& array, LONG type, FLOAT param1, FLOAT param2);

  TQuorvaneSRBufferFilled OnBufferFilled;
  TQuorvaneSRCriticalError OnCriticalError;
  TQuorvaneSRDataLost OnDataLost;

  // The stored settings, listed beside the constructor.
  static const TPropertyTable& ClassProperties();
  const TPropertyTable& Properties() const override { return ClassProperties(); }

 protected:
  // OnBufferFilled, OnCriticalError and OnDataLost with their arguments,
  // each of its declared type, by reference or by value. Other events, and
  // one whose arguments do not fit, are ignored: the handler's signature
  // cannot be met, and the control's call is not failed because of its host.
  void InvokeEvent(DISPID id, DISPPARAMS& params) override;
};
