// SPDX-License-Identifier: MIT
#include "platform/com/Variant.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "platform/com/Interfaces.h"
#include "platform/com/SafeArray.h"

namespace {

constexpr VARTYPE kFlagBits = VT_ARRAY | VT_BYREF;

bool IsArrayElementType(VARTYPE base) { return base == VT_I2 || base == VT_I4 || base == VT_R4; }

bool IsValueType(VARTYPE base) {
  switch (base) {
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN: return true;
    default: return false;
  }
}

// Whether this runtime knows vt: the value types, arrays of plain numbers, and
// references to either (a reference to VT_EMPTY means nothing and is refused).
bool IsKnownType(VARTYPE vt) {
  if (vt & ~(kFlagBits | VT_TYPEMASK)) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt & VT_ARRAY) return IsArrayElementType(base);
  if (vt & VT_BYREF) return base == VT_VARIANT || (IsValueType(base) && base != VT_EMPTY);
  return IsValueType(base);
}

// A by-value view of src: a reference is followed (a variant reference one
// level further, as automation allows), the pointee is not copied or owned.
HRESULT Dereference(const VARIANT* src, VARIANT* view) {
  const VARIANT* v = src;
  if (v->vt == (VT_VARIANT | VT_BYREF)) {
    if (!v->pvarVal) return E_INVALIDARG;
    v = v->pvarVal;
    if (!IsKnownType(v->vt) || v->vt == (VT_VARIANT | VT_BYREF)) return DISP_E_BADVARTYPE;
  }
  *view = *v;
  if (!(v->vt & VT_BYREF)) return S_OK;
  if (!v->byref) return E_INVALIDARG;
  view->vt = v->vt & ~VT_BYREF;
  if (v->vt & VT_ARRAY) {
    view->parray = *v->pparray;
    return S_OK;
  }
  switch (view->vt) {
    case VT_I2: view->iVal = *v->piVal; break;
    case VT_I4: view->lVal = *v->plVal; break;
    case VT_R4: view->fltVal = *v->pfltVal; break;
    case VT_BOOL: view->boolVal = *v->pboolVal; break;
    case VT_ERROR: view->scode = *static_cast<SCODE*>(v->byref); break;
    case VT_BSTR: view->bstrVal = *v->pbstrVal; break;
    case VT_UNKNOWN: view->punkVal = *static_cast<IUnknown**>(v->byref); break;
    case VT_DISPATCH: view->pdispVal = *static_cast<IDispatch**>(v->byref); break;
    default: return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

// Rounds to the nearest integer, halves to the even one, as automation does.
double RoundHalfEven(double x) {
  double floor = std::floor(x);
  double fraction = x - floor;
  if (fraction > 0.5) return floor + 1;
  if (fraction < 0.5) return floor;
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

// Numbers in text, always with "." for the decimal point whatever the
// process locale: optional sign, digits with an optional fraction, optional
// exponent, surrounded by blanks at most.
HRESULT ParseNumber(std::u16string_view text, double* out) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  std::string ascii;
  for (std::size_t i = begin; i < end; ++i) {
    char16_t c = text[i];
    bool allowed = (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'e' || c == u'E';
    if (!allowed) return DISP_E_TYPEMISMATCH;
    ascii += static_cast<char>(c);
  }
  std::string_view digits = ascii;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars would take "inf" and "nan", and signs after the one we took: refuse those.
  if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.'))
    return DISP_E_TYPEMISMATCH;
  double value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return DISP_E_TYPEMISMATCH;
  *out = negative ? -value : value;
  return S_OK;
}

BSTR NumberText(const VARIANT& v) {
  char buffer[32];
  std::to_chars_result r{};
  switch (v.vt) {
    case VT_I2: r = std::to_chars(buffer, buffer + sizeof buffer, v.iVal); break;
    case VT_I4: r = std::to_chars(buffer, buffer + sizeof buffer, v.lVal); break;
    default:
      // Seven significant digits, the precision of a single, with the
      // exponent written "E+07" as automation writes it.
      r = std::to_chars(buffer, buffer + sizeof buffer, v.fltVal, std::chars_format::general, 7);
      for (char* p = buffer; p != r.ptr; ++p)
        if (*p == 'e') *p = 'E';
      break;
  }
  std::u16string wide(buffer, r.ptr);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// The value of a numeric-like source as a double, with whether it came from
// an integer (then it needs no rounding).
HRESULT NumericValue(const VARIANT& v, double* out, bool* exact) {
  *exact = true;
  switch (v.vt) {
    case VT_EMPTY: *out = 0; return S_OK;
    case VT_I2: *out = v.iVal; return S_OK;
    case VT_I4: *out = v.lVal; return S_OK;
    case VT_BOOL: *out = v.boolVal ? -1 : 0; return S_OK;
    case VT_R4:
      *out = v.fltVal;
      *exact = false;
      return S_OK;
    case VT_BSTR: *exact = false; return ParseNumber(com::View(v.bstrVal), out);
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT ToInteger(double value, bool exact, double min, double max, double* out) {
  if (std::isnan(value)) return DISP_E_OVERFLOW;
  double r = exact ? value : RoundHalfEven(value);
  if (r < min || r > max) return DISP_E_OVERFLOW;
  *out = r;
  return S_OK;
}

HRESULT ConvertBool(const VARIANT& v, VARIANT* out) {
  if (v.vt == VT_BSTR) {
    std::u16string_view text = com::View(v.bstrVal);
    auto equalsIgnoringCase = [&text](std::u16string_view word) {
      if (text.size() != word.size()) return false;
      for (std::size_t i = 0; i < word.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != word[i]) return false;
      }
      return true;
    };
    if (equalsIgnoringCase(u"true")) {
      out->boolVal = VARIANT_TRUE;
      return S_OK;
    }
    if (equalsIgnoringCase(u"false")) {
      out->boolVal = VARIANT_FALSE;
      return S_OK;
    }
  }
  double value = 0;
  bool exact = true;
  HRESULT hr = NumericValue(v, &value, &exact);
  if (FAILED(hr)) return hr;
  out->boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ConvertText(const VARIANT& v, VARIANT* out) {
  switch (v.vt) {
    case VT_EMPTY: out->bstrVal = SysAllocStringLen(nullptr, 0); break;
    case VT_I2:
    case VT_I4:
    case VT_R4: out->bstrVal = NumberText(v); break;
    case VT_BOOL: out->bstrVal = SysAllocString(v.boolVal ? u"True" : u"False"); break;
    default: return DISP_E_TYPEMISMATCH;
  }
  return out->bstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT ConvertInterface(const VARIANT& v, VARTYPE vt, VARIANT* out) {
  if (v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  IUnknown* from = v.vt == VT_UNKNOWN ? v.punkVal : v.pdispVal;
  if (!from) {
    out->punkVal = nullptr;
    return S_OK;
  }
  const IID& iid = vt == VT_UNKNOWN ? IUnknown::iid : IDispatch::iid;
  void* got = nullptr;
  HRESULT hr = from->QueryInterface(iid, &got);
  if (FAILED(hr)) return hr;
  if (!got) return E_NOINTERFACE;
  if (vt == VT_UNKNOWN)
    out->punkVal = static_cast<IUnknown*>(got);
  else
    out->pdispVal = static_cast<IDispatch*>(got);
  return S_OK;
}

// Builds a new value of type vt from the by-value view v into out (empty).
HRESULT Convert(const VARIANT& v, VARTYPE vt, VARIANT* out) {
  if (v.vt == vt) return VariantCopy(out, &v);
  out->vt = vt;
  HRESULT hr = S_OK;
  double value = 0, integer = 0;
  bool exact = true;
  switch (vt) {
    case VT_EMPTY: return S_OK;
    case VT_I2:
      if (FAILED(hr = NumericValue(v, &value, &exact))) break;
      if (FAILED(hr = ToInteger(value, exact, -32768.0, 32767.0, &integer))) break;
      out->iVal = static_cast<SHORT>(integer);
      break;
    case VT_I4:
      if (FAILED(hr = NumericValue(v, &value, &exact))) break;
      if (FAILED(hr = ToInteger(value, exact, -2147483648.0, 2147483647.0, &integer))) break;
      out->lVal = static_cast<LONG>(integer);
      break;
    case VT_R4:
      if (FAILED(hr = NumericValue(v, &value, &exact))) break;
      if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
        hr = DISP_E_OVERFLOW;
        break;
      }
      out->fltVal = static_cast<float>(value);
      break;
    case VT_BOOL: hr = ConvertBool(v, out); break;
    case VT_BSTR: hr = ConvertText(v, out); break;
    case VT_UNKNOWN:
    case VT_DISPATCH: hr = ConvertInterface(v, vt, out); break;
    default:
      // Errors convert only to errors, arrays only to the same array type.
      hr = DISP_E_TYPEMISMATCH;
      break;
  }
  if (FAILED(hr)) VariantInit(out);
  return hr;
}

}  // namespace

void VariantInit(VARIANT* v) noexcept {
  if (v) std::memset(static_cast<void*>(v), 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) noexcept {
  if (!v) return E_INVALIDARG;
  if (!IsKnownType(v->vt)) return DISP_E_BADVARTYPE;
  const VARIANT old = *v;
  if (!(old.vt & VT_BYREF)) {
    if (old.vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(old.parray);
      if (FAILED(hr)) return hr;
    } else if (old.vt == VT_BSTR) {
      SysFreeString(old.bstrVal);
    }
  }
  // Emptied before the Release, so whatever the release sets off sees no
  // stale reference in v.
  VariantInit(v);
  if (!(old.vt & VT_BYREF)) {
    if (old.vt == VT_UNKNOWN && old.punkVal) old.punkVal->Release();
    if (old.vt == VT_DISPATCH && old.pdispVal) old.pdispVal->Release();
  }
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) noexcept {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT copy = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR && src->bstrVal) {
      copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
      src->punkVal->AddRef();
    } else if (src->vt == VT_DISPATCH && src->pdispVal) {
      src->pdispVal->AddRef();
    }
  }
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, WORD flags, VARTYPE vt) noexcept {
  // Value properties are never fetched from objects, so VARIANT_NOVALUEPROP
  // is what this runtime always does.
  (void)flags;
  if (!dest || !src) return E_INVALIDARG;
  if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
  if (!IsKnownType(vt)) return DISP_E_BADVARTYPE;
  if (vt & VT_BYREF) return DISP_E_TYPEMISMATCH;

  VARIANT view;
  HRESULT hr = Dereference(src, &view);
  if (FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  hr = Convert(view, vt, &result);
  if (FAILED(hr)) return hr;
  // The new value is complete and owns nothing of src, so dest may be src.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

namespace com {

namespace {

template <class T>
VARIANT MakeScalar(VARTYPE vt, T VARIANT::*field, T value) noexcept {
  VARIANT out;
  VariantInit(&out);
  out.vt = vt;
  out.*field = value;
  return out;
}

}  // namespace

VARIANT MakeVariantI2(SHORT v) noexcept { return MakeScalar(VT_I2, &VARIANT::iVal, v); }
VARIANT MakeVariantI4(LONG v) noexcept { return MakeScalar(VT_I4, &VARIANT::lVal, v); }
VARIANT MakeVariantR4(FLOAT v) noexcept { return MakeScalar(VT_R4, &VARIANT::fltVal, v); }
VARIANT MakeVariantBool(bool v) noexcept {
  return MakeScalar(VT_BOOL, &VARIANT::boolVal, v ? VARIANT_TRUE : VARIANT_FALSE);
}

VARIANT MakeVariantBstr(std::u16string_view text) {
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BSTR;
  out.bstrVal = MakeBstr(text).release();
  return out;
}

}  // namespace com
