// SPDX-License-Identifier: MIT
#include "platform/com/SafeArray.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/Variant.h"

namespace {

// Zero marks an unsupported type, and SafeArrayCreate and SafeArrayCopy both refuse on it. A type
// added here must also be added to IsArrayElementType in Variant.cpp, or VariantClear refuses a
// VARIANT holding such an array and never destroys it.
ULONG ElementSize(VARTYPE vt) noexcept {
  switch (vt) {
    case VT_I2: return sizeof(SHORT);
    case VT_I4: return sizeof(LONG);
    case VT_R4: return sizeof(FLOAT);
    default: return 0;
  }
}

// The index of element `index` in the data block, or -1 when outside.
std::int64_t Offset(const SAFEARRAY* psa, LONG index) noexcept {
  // Widened before subtracting, since a LONG could overflow: index 5 with lower bound -2147483648
  // gives 2147483653. With lower bound 10 and 3 elements, index 12 gives position 2 and index 13
  // gives -1.
  std::int64_t position = std::int64_t{index} - psa->rgsabound[0].lLbound;
  if (position < 0 || position >= std::int64_t{psa->rgsabound[0].cElements}) return -1;
  return position;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds) noexcept {
  if (cDims != 1 || !bounds) return nullptr;
  const ULONG size = ElementSize(vt);
  if (size == 0) return nullptr;
  const SAFEARRAYBOUND bound = bounds[0];
  // The upper bound must be a LONG too, for empty arrays (lLbound - 1) as for full ones.
  const std::int64_t upper = std::int64_t{bound.lLbound} + bound.cElements - 1;
  // One element at lower bound 2147483647 passes, two are refused; an empty array at -2147483648
  // is refused too, as its upper bound would lie below the LONG range.
  if (upper > std::numeric_limits<LONG>::max() || upper < std::int64_t{std::numeric_limits<LONG>::min()})
    return nullptr;
  // Keeps the byte count within size_t, so the length that SafeArrayCopy multiplies out later
  // cannot wrap.
  if (bound.cElements > std::numeric_limits<std::size_t>::max() / size) return nullptr;

  auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!psa) return nullptr;
  // At least one byte, so an empty array still has a data block to hand out.
  psa->pvData = std::calloc(bound.cElements ? bound.cElements : 1, size);
  if (!psa->pvData) {
    std::free(psa);
    return nullptr;
  }
  psa->cDims = 1;
  psa->fFeatures = FADF_HAVEVARTYPE;
  psa->cbElements = size;
  psa->cLocks = 0;
  psa->rgsabound[0] = bound;
  psa->vt = vt;
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) noexcept {
  SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) noexcept {
  if (!psa) return S_OK;
  // Tested before anything is freed, so a refused array stays intact and can be destroyed once
  // unlocked.
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  std::free(psa->pvData);
  std::free(psa);
  return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out) noexcept {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // No array copies to no array, which lets VariantCopy succeed on an array VARIANT whose parray
  // is null.
  if (!psa) return S_OK;
  // The new block is sized from vt but filled by cbElements, so the two must agree or the memcpy
  // would overrun it.
  if (psa->cDims != 1 || psa->cbElements != ElementSize(psa->vt) || psa->cbElements == 0) return E_INVALIDARG;
  SAFEARRAYBOUND bound = psa->rgsabound[0];
  // The copy has its own lock count, starting at 0 even when the source is locked.
  SAFEARRAY* copy = SafeArrayCreate(psa->vt, 1, &bound);
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy->pvData, psa->pvData, std::size_t{bound.cElements} * psa->cbElements);
  *out = copy;
  return S_OK;
}

UINT SafeArrayGetDim(const SAFEARRAY* psa) noexcept { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(const SAFEARRAY* psa) noexcept { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt) noexcept {
  if (!psa || !vt) return E_INVALIDARG;
  *vt = psa->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT nDim, LONG* bound) noexcept {
  if (!psa || !bound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *bound = psa->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT nDim, LONG* bound) noexcept {
  if (!psa || !bound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  // Creation made sure this fits.
  *bound = static_cast<LONG>(std::int64_t{psa->rgsabound[0].lLbound} + psa->rgsabound[0].cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* indices, void* value) noexcept {
  if (!psa || !indices || !value) return E_INVALIDARG;
  const std::int64_t position = Offset(psa, indices[0]);
  if (position < 0) return DISP_E_BADINDEX;
  // The caller's buffer must hold cbElements bytes. For VT_I4 with lower bound 1, index 3 is
  // position 2, read at byte 8.
  std::memcpy(value, static_cast<char*>(psa->pvData) + position * psa->cbElements, psa->cbElements);
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* indices, const void* value) noexcept {
  if (!psa || !indices || !value) return E_INVALIDARG;
  const std::int64_t position = Offset(psa, indices[0]);
  if (position < 0) return DISP_E_BADINDEX;
  // Raw bytes are stored without conversion, so value must point to an element of the array's own
  // type.
  std::memcpy(static_cast<char*>(psa->pvData) + position * psa->cbElements, value, psa->cbElements);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) noexcept {
  if (!psa) return E_INVALIDARG;
  // Wrapping to 0 would make a locked array look free to SafeArrayDestroy.
  if (psa->cLocks == std::numeric_limits<ULONG>::max()) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) noexcept {
  if (!psa) return E_INVALIDARG;
  // An unlock without a matching lock is refused; decrementing 0 would wrap and leave the array
  // locked.
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) noexcept {
  if (!psa || !data) return E_INVALIDARG;
  // Locks nest, so each successful access needs its own SafeArrayUnaccessData. On failure data is
  // left unwritten.
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *data = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) noexcept { return SafeArrayUnlock(psa); }

namespace com {

VARIANT MakeVariantArray(unique_safearray array) noexcept {
  VARIANT v;
  VariantInit(&v);
  VARTYPE element = VT_EMPTY;
  // A null array fails here, and v is returned as the VT_EMPTY that VariantInit made.
  if (FAILED(SafeArrayGetVartype(array.get(), &element))) return v;
  v.vt = static_cast<VARTYPE>(VT_ARRAY | element);
  v.parray = array.release();
  return v;
}

}  // namespace com
