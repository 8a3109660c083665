// SPDX-License-Identifier: MIT
#pragma once
// A small COM object standing in for a hosted control: it records what the
// host does to it and answers property gets with chosen values or failures.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Interfaces.h"
#include "platform/com/Object.h"
#include "platform/com/Variant.h"

namespace vcltest {

inline constexpr CLSID kFakeClsid{0x5E1D0001, 0x7A11, 0x4C0D, {0x9E, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
inline constexpr IID kFakeDispatchIid{0x5E1D0002, 0x7A11, 0x4C0D, {0x9E, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
inline constexpr IID kFakeEventIid{0x5E1D0003, 0x7A11, 0x4C0D, {0x9E, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
// Never registered.
inline constexpr CLSID kMissingClsid{0x5E1D00FF, 0x7A11, 0x4C0D, {0x9E, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};

// What one Invoke on the fake carried.
struct RecordedCall {
  DISPID id;
  WORD flags;
  std::vector<VARTYPE> types;  // rgvarg's order
  bool nullBstr = false;       // a BSTR argument that was a null pointer
};

// How the fake answers one DISPID.
struct Answer {
  HRESULT hr = S_OK;
  std::string description;  // for DISP_E_EXCEPTION
  std::string source;
  SCODE scode = 0;
  std::function<VARIANT()> value;  // the result of a get
};

// Shared by the test and every object the factory makes.
struct FakeLog {
  std::vector<std::string> events;  // "Load 0102", "InitNew", "Invoke 5", "Advise", "Unadvise", "Released"
  std::vector<std::vector<std::byte>> loads;
  std::vector<RecordedCall> calls;
  std::map<DISPID, Answer> answers;
  std::vector<HRESULT> eventResults;  // what each sink returned to RaiseEvent
  HRESULT loadResult = S_OK;
  bool withPersistence = true;
  bool withEvents = true;
};

class FakeOleObject final
    : public com::Object<FakeOleObject, IDispatch, IPersistStreamInit, IConnectionPointContainer> {
 public:
  explicit FakeOleObject(FakeLog& log);
  ~FakeOleObject() override;

  HRESULT QueryInterface(REFIID riid, void** object) override;

  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;

  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
  HRESULT InitNew() override;

  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  // Calls every advised sink with the event, arguments first-first.
  void RaiseEvent(DISPID id, std::vector<VARIANT> args);
  bool HasSinks() const { return point_->HasSinks(); }

 private:
  FakeLog& log_;
  com::ComPtr<com::ConnectionPoint> point_;
};

// The class object; CoRegisterClassObject keeps it while registered.
class FakeFactory final : public com::Object<FakeFactory, IClassFactory> {
 public:
  explicit FakeFactory(FakeLog& log) : log_(log) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT LockServer(BOOL) override { return S_OK; }
  // The last object made, for raising its events.
  FakeOleObject* last = nullptr;

 private:
  FakeLog& log_;
};

// Registers the fake under kFakeClsid for one scope; needs an apartment.
class FakeRegistration {
 public:
  explicit FakeRegistration(FakeLog& log);
  ~FakeRegistration();
  FakeFactory& factory() { return *factory_; }

 private:
  com::ComPtr<FakeFactory> factory_;
  DWORD cookie_ = 0;
};

std::string Hex(const std::vector<std::byte>& bytes);

}  // namespace vcltest
