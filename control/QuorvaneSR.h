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

  // Each property's typed accessors, from the shared member table: Get_<name>
  // for every property, Set_<name> for every one not read-only, in the types
  // of its form (quorvane::form). An empty text goes out as a null BSTR.
#define TQUORVANE_SR_SET_ReadWrite(name, Form)                        \
  void Set_##name(quorvane::form::Form::Argument value) {             \
    SetProperty<quorvane::form::Form>(quorvane::dispid::name, value); \
  }
#define TQUORVANE_SR_SET_ReadOnly(name, Form)
#define TQUORVANE_SR_ACCESSORS(name, id, Form, access)                                                           \
  quorvane::form::Form::Value Get_##name() { return GetProperty<quorvane::form::Form>(quorvane::dispid::name); } \
  TQUORVANE_SR_SET_##access(name, Form)
  QUORVANE_SR_PROPERTIES(TQUORVANE_SR_ACCESSORS)
#undef TQUORVANE_SR_ACCESSORS
#undef TQUORVANE_SR_SET_ReadOnly
#undef TQUORVANE_SR_SET_ReadWrite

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

 private:
  template <class Form>
  typename Form::Value GetProperty(DISPID id) {
    if constexpr (Form::type == VT_BSTR)
      return GetWideStringProp(id);
    else if constexpr (Form::type == VT_I2)
      return GetSmallintProp(id);
    else {
      static_assert(Form::type == VT_I4);
      return GetIntegerProp(id);
    }
  }
  template <class Form>
  void SetProperty(DISPID id, typename Form::Argument value) {
    if constexpr (Form::type == VT_BSTR)
      SetWideStringProp(id, value);
    else if constexpr (Form::type == VT_I2)
      SetSmallintProp(id, value);
    else {
      static_assert(Form::type == VT_I4);
      SetIntegerProp(id, value);
    }
  }
};
