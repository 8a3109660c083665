// SPDX-License-Identifier: MIT
// IPersistStreamInit: the control's stored state, one state block.
#include "srcontrol/ServiceRequestControl.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "control/QuorvaneSRIds.h"

namespace quorvane::sr {

// Keeps the control's state in state_ as one fixed-size StateBlock. InitNew resets it to a default
// block, Load parses a new one from a stream, and Save writes the current bytes back. GetSizeMax
// reports the size of that same block, and IsDirty answers S_FALSE whatever has changed.
HRESULT ServiceRequestControl::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_QuorvaneSR;
  return S_OK;
}

HRESULT ServiceRequestControl::IsDirty() { return S_FALSE; }

HRESULT ServiceRequestControl::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  return com::GuardComBorder([&] {
    // One byte more than a block, to tell a long block from an exact one.
    std::byte bytes[StateBlock::kSize + 1];
    ULONG read = 0;
    HRESULT hr = stream->Read(bytes, sizeof bytes, &read);
    // Caps the count the stream reported, so the spans built from it for Parse and the trace
    // cannot run past the array.
    read = std::min<ULONG>(read, sizeof bytes);
    if (SUCCEEDED(hr)) hr = StateBlock::Parse(std::span(bytes, read), &state_);
    if (Tracing()) trace_->Write(trace_->Line("load").Hex("bytes", std::span(bytes, read)).Field("hr", 1LL * hr));
    return hr;
  });
}

HRESULT ServiceRequestControl::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  const auto bytes = state_.Bytes();
  ULONG written = 0;
  HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  // A stream may report success after a short write, and a cut-off block must not count as saved.
  if (SUCCEEDED(hr) && written != bytes.size()) hr = STG_E_MEDIUMFULL;
  return hr;
}

HRESULT ServiceRequestControl::GetSizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  size->QuadPart = StateBlock::kSize;
  return S_OK;
}

HRESULT ServiceRequestControl::InitNew() {
  state_ = StateBlock{};
  return S_OK;
}

}  // namespace quorvane::sr
