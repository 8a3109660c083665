// SPDX-License-Identifier: MIT
#pragma once
// The values of the control's properties, each kept in its declared type.
// Puts convert by the automation rules, so a program may hand any type that
// converts; reads give the declared type back.

#include <array>
#include <string>
#include <string_view>

#include "platform/com/Variant.h"
#include "srcontrol/Members.h"

namespace quorvane::sr {

class PropertyValues {
 public:
  // Every integer starts at 0 and every text empty.
  PropertyValues() = default;

  // Typed access for the control itself; id must name a property of that kind.
  LONG Integer(DISPID id) const noexcept;
  void SetInteger(DISPID id, LONG value) noexcept;
  std::u16string_view Text(DISPID id) const noexcept;
  void SetText(DISPID id, std::u16string_view value);

  // Access as Invoke makes it. Get fills out (uninitialised on entry) with a
  // value of the declared type; an empty text is a null BSTR. Put takes the
  // value by value or by reference: DISP_E_OVERFLOW when it does not fit,
  // DISP_E_TYPEMISMATCH when it does not convert; the property then keeps
  // its old value.
  HRESULT Get(const Member& property, VARIANT* out) const noexcept;
  HRESULT Put(const Member& property, const VARIANT& value);

 private:
  std::array<LONG, kIntegerProperties> integers_{};
  std::array<std::u16string, kTextProperties> texts_;
};

}  // namespace quorvane::sr
