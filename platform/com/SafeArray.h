// SPDX-License-Identifier: MIT
#pragma once
// One-dimensional SAFEARRAYs of plain values. Any lower bound; elements are
// zero-filled at creation. Only the element types that this system exchanges
// (VT_I2, VT_I4, VT_R4) are supported; others are refused.

#include <memory>

#include "platform/com/HResult.h"
#include "platform/com/Types.h"
#include "platform/com/Variant.h"

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
  VARTYPE vt;  // element type; the platform keeps it beside the descriptor
};

inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

// nullptr for an unsupported element type, cDims other than 1, or no memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds) noexcept;
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) noexcept;
// DISP_E_ARRAYISLOCKED while locked or accessed.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out) noexcept;

UINT SafeArrayGetDim(const SAFEARRAY* psa) noexcept;
UINT SafeArrayGetElemsize(const SAFEARRAY* psa) noexcept;
HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt) noexcept;
// nDim counts from 1, as in COM: DISP_E_BADINDEX for any other dimension.
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT nDim, LONG* bound) noexcept;
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT nDim, LONG* bound) noexcept;

// Copy one element in or out; DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* indices, void* value) noexcept;
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* indices, const void* value) noexcept;

HRESULT SafeArrayLock(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayUnlock(SAFEARRAY* psa) noexcept;
// Locks the array and hands out its data; UnaccessData unlocks it.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) noexcept;
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) noexcept;

namespace com {

struct SafeArrayDeleter {
  // SafeArrayDestroy refuses an array that is still locked, which then stays
  // allocated: every lock ends before its owner does.
  void operator()(SAFEARRAY* array) const noexcept { SafeArrayDestroy(array); }
};
// Owns one SAFEARRAY from its creation until it is stored, so that a failure
// in between leaks nothing; get() hands it out without giving up ownership.
using unique_safearray = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

// A VARIANT of VT_ARRAY and the array's element type that owns the array
// from here on (VariantClear destroys it); VT_EMPTY for no array.
VARIANT MakeVariantArray(unique_safearray array) noexcept;

// The access to an array's elements, as T, for as long as it lives: made by
// SafeArrayAccessData and ended by SafeArrayUnaccessData however the scope
// is left. The array stays locked meanwhile, so SafeArrayDestroy refuses it;
// the access ends before the array does. An array whose elements are not
// the size of T is refused (DISP_E_BADVARTYPE) and left unlocked.
template <class T>
class safearray_access {
 public:
  explicit safearray_access(SAFEARRAY* array) noexcept {
    if (array && SafeArrayGetElemsize(array) != sizeof(T)) {
      hr_ = DISP_E_BADVARTYPE;
      return;
    }
    void* data = nullptr;
    hr_ = SafeArrayAccessData(array, &data);
    if (FAILED(hr_)) return;
    array_ = array;
    data_ = static_cast<T*>(data);
  }
  ~safearray_access() {
    if (array_) (void)SafeArrayUnaccessData(array_);
  }
  safearray_access(const safearray_access&) = delete;
  safearray_access& operator=(const safearray_access&) = delete;

  // S_OK, or why the array was not accessed; data() is then nullptr.
  HRESULT hr() const noexcept { return hr_; }
  explicit operator bool() const noexcept { return array_ != nullptr; }
  // The first element, whatever the array's lower bound.
  T* data() const noexcept { return data_; }

 private:
  SAFEARRAY* array_ = nullptr;
  T* data_ = nullptr;
  HRESULT hr_ = E_UNEXPECTED;
};

}  // namespace com
