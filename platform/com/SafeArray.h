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

}  // namespace com
