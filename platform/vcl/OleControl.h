// SPDX-License-Identifier: MIT
#pragma once
// The host of an ActiveX control on a form. The control's object is created
// by class identifier when the control is created (from the layout), and
// must offer IPersistStreamInit. Its stored state block is handed over once,
// at activation, which for these controls (invisible at run time) is the
// first property access or method call. The event sink is advised then too. Failed calls raise EOleException
// (DISP_E_EXCEPTION, with the object's description) or EOleSysError.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Variant.h"
#include "platform/vcl/WinControl.h"

class TOleControl : public TWinControl {
 public:
  ~TOleControl() override;  // unadvises the sink and releases the object

  // The stored state block, kept until activation hands it to the object.
  void SetControlData(std::vector<std::byte> data);

  // The stored settings, listed beside the constructor.
  static const TPropertyTable& ClassProperties();
  const TPropertyTable& Properties() const override { return ClassProperties(); }

 protected:
  // Creates the object now; throws EOleSysError when that or its
  // IPersistStreamInit fails. dispatchIid is the control's dispatch
  // interface, queried once at activation and kept; eventIid names the
  // connection point that the sink is advised to.
  TOleControl(TOwner AOwner, const CLSID& clsid, const IID& dispatchIid, const IID& eventIid);

  // Typed property access by DISPID; each activates the control first.
  SHORT GetSmallintProp(DISPID id);
  void SetSmallintProp(DISPID id, SHORT value);
  LONG GetIntegerProp(DISPID id);
  void SetIntegerProp(DISPID id, LONG value);
  std::u16string GetWideStringProp(DISPID id);
  void SetWideStringProp(DISPID id, std::u16string_view value);  // empty goes as a null BSTR
  // A method with arguments first-first; result may be nullptr.
  void InvokeMethod(DISPID id, std::span<VARIANT> args, VARIANT* result);
  // A method whose result is converted to vt, the type its contract gives;
  // a result that cannot be converted raises EOleSysError.
  com::unique_variant InvokeMethodAs(DISPID id, std::span<VARIANT> args, VARTYPE vt);

  // An event from the object, on the apartment's thread. The subclass calls
  // its handler; what it throws goes to the application's default handler.
  virtual void InvokeEvent(DISPID id, DISPPARAMS& params) = 0;

 private:
  // Hands over the state block and advises the sink, once. These controls
  // are invisible at run time (no window, no tab stop, no focus), so this
  // happens at the first property access or method call.
  void Activate();
  // Activates, then the dispatch interface.
  IDispatch* Dispatch();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
