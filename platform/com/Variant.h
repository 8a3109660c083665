// SPDX-License-Identifier: MIT
#pragma once
// VARIANT and the functions of the automation runtime over it, for the types
// this system exchanges. Other VARTYPEs are refused with DISP_E_BADVARTYPE.

#include <utility>

#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"
#include "platform/com/Types.h"

struct IUnknown;
struct IDispatch;
struct SAFEARRAY;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    SHORT iVal;
    LONG lVal;
    FLOAT fltVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    SHORT* piVal;
    LONG* plVal;
    FLOAT* pfltVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    VARIANT* pvarVal;
    SAFEARRAY** pparray;
    void* byref;
  };
};
using VARIANTARG = VARIANT;

// Flags of VariantChangeType that this runtime honours.
inline constexpr WORD VARIANT_NOVALUEPROP = 0x1;

void VariantInit(VARIANT* v) noexcept;
// Frees what v owns (BSTR, interface reference, array; nothing for VT_BYREF)
// and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* v) noexcept;
// Deep copy: a new BSTR, an AddRef, a copied array. dest is cleared first.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) noexcept;
// Converts src (by value or VT_BYREF) to vt by the automation rules:
// DISP_E_OVERFLOW when the value does not fit, DISP_E_TYPEMISMATCH when it
// cannot be converted. dest may be src. Numbers convert to text and back in
// the invariant locale.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, WORD flags, VARTYPE vt) noexcept;

namespace com {

// Owns one VARIANT and clears it at the end of its life.
class unique_variant {
 public:
  unique_variant() noexcept { VariantInit(&v_); }
  ~unique_variant() { VariantClear(&v_); }
  unique_variant(unique_variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
  unique_variant& operator=(unique_variant&& other) noexcept {
    if (this != &other) {
      VariantClear(&v_);
      v_ = other.v_;
      VariantInit(&other.v_);
    }
    return *this;
  }
  unique_variant(const unique_variant&) = delete;
  unique_variant& operator=(const unique_variant&) = delete;

  VARIANT* get() noexcept { return &v_; }
  const VARIANT* get() const noexcept { return &v_; }
  VARIANT* operator->() noexcept { return &v_; }
  const VARIANT* operator->() const noexcept { return &v_; }
  // Clears the current value and hands out the storage for a callee to fill.
  VARIANT* put() noexcept {
    VariantClear(&v_);
    return &v_;
  }
  // Gives up ownership of the value without clearing it.
  VARIANT release() noexcept {
    VARIANT out = v_;
    VariantInit(&v_);
    return out;
  }
  void reset() noexcept { VariantClear(&v_); }

 private:
  VARIANT v_;
};

// Small constructors for by-value variants; MakeBstrVariant owns a new BSTR
// (empty text gives a null BSTR, as COM passes an empty text).
VARIANT MakeVariantI2(SHORT v) noexcept;
VARIANT MakeVariantI4(LONG v) noexcept;
VARIANT MakeVariantR4(FLOAT v) noexcept;
VARIANT MakeVariantBool(bool v) noexcept;
VARIANT MakeVariantBstr(std::u16string_view text);

}  // namespace com
