// SPDX-License-Identifier: MIT
#include "srcontrol/PropertyValues.h"

#include <cassert>
#include <limits>

namespace quorvane::sr {
namespace {

// Stores the values in two arrays, integers_ and texts_, at the slot the member table gives each
// property. The control itself goes by DISPID, which Property looks up, while Get and Put take a
// Member already found. Both integer types are held as LONG, and the declared type decides how a
// value is checked on the way in and narrowed on the way out.
const Member& Property(DISPID id) noexcept {
  const Member* m = FindMember(id);
  assert(m && m->kind == MemberKind::Property);
  return *m;
}

}  // namespace

// The kind is not checked: the slot of a text would pick an unrelated integer, since both kinds
// count from 0.
LONG PropertyValues::Integer(DISPID id) const noexcept { return integers_[Property(id).slot]; }

// There is no range check as in Put, so the value given for a VT_I2 property must fit 16 bits or
// Get will cut it.
void PropertyValues::SetInteger(DISPID id, LONG value) noexcept { integers_[Property(id).slot] = value; }

std::u16string_view PropertyValues::Text(DISPID id) const noexcept { return texts_[Property(id).slot]; }

void PropertyValues::SetText(DISPID id, std::u16string_view value) { texts_[Property(id).slot] = value; }

HRESULT PropertyValues::Get(const Member& property, VARIANT* out) const noexcept {
  VariantInit(out);
  if (property.type == VT_BSTR) {
    const std::u16string& text = texts_[property.slot];
    if (!text.empty()) {
      // A fresh copy that goes to the caller along with the variant.
      out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!out->bstrVal) return E_OUTOFMEMORY;
    } else {
      out->bstrVal = nullptr;
    }
  } else if (property.type == VT_I2) {
    out->iVal = static_cast<SHORT>(integers_[property.slot]);
  } else {
    out->lVal = integers_[property.slot];
  }
  // Set last, so a failed allocation leaves out as VT_EMPTY, with no string to read or free.
  out->vt = property.type;
  return S_OK;
}

HRESULT PropertyValues::Put(const Member& property, const VARIANT& value) {
  // The common case, a value already of the declared type, skips the conversion.
  if (value.vt == property.type) {
    switch (value.vt) {
      case VT_BSTR: texts_[property.slot] = com::View(value.bstrVal); return S_OK;
      case VT_I2: integers_[property.slot] = value.iVal; return S_OK;
      case VT_I4: integers_[property.slot] = value.lVal; return S_OK;
      default: break;
    }
  }
  // Programs often write a 16-bit property with a 32-bit value: checked
  // here as VariantChangeType would, without its copies into a new variant.
  if (property.type == VT_I2 && value.vt == VT_I4) {
    // 32767 is stored, while 32768 answers overflow before the old value is touched.
    if (value.lVal < std::numeric_limits<SHORT>::min() || value.lVal > std::numeric_limits<SHORT>::max())
      return DISP_E_OVERFLOW;
    integers_[property.slot] = value.lVal;
    return S_OK;
  }
  // Widening always fits, so no check is needed.
  if (property.type == VT_I4 && value.vt == VT_I2) {
    integers_[property.slot] = value.iVal;
    return S_OK;
  }
  com::unique_variant converted;
  // Values by reference come this way too, as their type never equals a plain declared type.
  const HRESULT hr = VariantChangeType(converted.get(), &value, 0, property.type);
  if (FAILED(hr)) return hr;
  if (property.type == VT_BSTR)
    texts_[property.slot] = com::View(converted->bstrVal);
  else
    integers_[property.slot] = property.type == VT_I2 ? converted->iVal : converted->lVal;
  return S_OK;
}

}  // namespace quorvane::sr
