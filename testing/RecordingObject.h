// SPDX-License-Identifier: MIT
#pragma once
// The recording control's COM object: records every call into the one
// recorder and answers from its slot's script.

#include <memory>
#include <vector>

#include "control/QuorvaneSRIds.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Object.h"
#include "testing/RecordingControl.h"

namespace recording {

// Declares one COM object that is dispatch target, persistent control and event source at once.
// The shared slot holds the scripted answers and property values, while the connection point holds
// the sinks. Short entries go through Record, which the point calls as well. The point's class is
// only named here because its header includes this one.
class RecordingPoint;

class RecordingObject final
    : public com::Object<RecordingObject, IDispatch, IPersistStreamInit, IConnectionPointContainer> {
 public:
  explicit RecordingObject(std::shared_ptr<Instance> slot);
  ~RecordingObject() override;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    // The base class list does not name this identifier, so it is answered here with the IDispatch
    // pointer.
    if (object && riid == quorvane::DIID_IQuorvaneSR) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    // IPersist is refused as well, or a client could still find the persistence side through the
    // base interface.
    if (object && slot_->refusePersist && (riid == IPersistStreamInit::iid || riid == IPersist::iid)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return Object::QueryInterface(riid, object);
  }

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;

  // IPersistStreamInit
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = quorvane::CLSID_QuorvaneSR;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    return stream->Write(state_.data(), static_cast<ULONG>(state_.size()), nullptr);
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    size->QuadPart = state_.size();
    return S_OK;
  }
  HRESULT InitNew() override {
    Record(Kind::InitNew, 0, S_OK);
    return S_OK;
  }

  // IConnectionPointContainer
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  std::vector<com::ComPtr<IDispatch>> Sinks() const;
  int Number() const { return slot_->Number(); }
  // Returns the sequence number the recorder gave the entry. Invoke and Load fill in their own
  // Call, since they also carry arguments or bytes.
  int Record(Kind kind, DISPID id, HRESULT hr) {
    Call call;
    call.kind = kind;
    call.instance = Number();
    call.dispid = id;
    call.hr = hr;
    return Recorder::Get().Record(std::move(call)).seq;
  }

 private:
  HRESULT Dispatch(DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argErr);
  HRESULT CopyBuffer(DISPPARAMS& params, VARIANT* result, UINT* argErr);

  // Declared before point_, which keeps a plain reference to the same Instance. Members are
  // destroyed in reverse order, so the object gives up the point before the slot.
  std::shared_ptr<Instance> slot_;
  com::ComPtr<RecordingPoint> point_;
  // Replaced only by a Load that succeeds, and empty until then; InitNew does not touch it.
  std::vector<std::byte> state_;
};

}  // namespace recording
