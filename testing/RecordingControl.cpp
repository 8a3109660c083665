// SPDX-License-Identifier: MIT
#include "testing/RecordingControl.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "control/QuorvaneSRIds.h"
#include "platform/com/Apartment.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Object.h"
#include "platform/com/Registry.h"
#include "platform/com/SafeArray.h"

namespace recording {

using quorvane::FindMember;
using quorvane::MemberKind;
namespace dispid = quorvane::dispid;

namespace {

// Widens one element to double, which holds every SHORT, LONG and FLOAT exactly. An element of
// another type reads as 0.
double ElementAsDouble(SAFEARRAY* array, VARTYPE vt, LONG index) {
  switch (vt) {
    case VT_I2: {
      SHORT v = 0;
      SafeArrayGetElement(array, &index, &v);
      return v;
    }
    case VT_I4: {
      LONG v = 0;
      SafeArrayGetElement(array, &index, &v);
      return v;
    }
    case VT_R4: {
      FLOAT v = 0;
      SafeArrayGetElement(array, &index, &v);
      return v;
    }
    default: return 0;
  }
}

VariantRef DescribeArray(const VARIANT* address, VARTYPE vt, SAFEARRAY* array) {
  VariantRef ref;
  ref.address = address;
  ref.vt = vt;
  // Without an array the bounds keep their defaults, 0 and -1, which is an empty range.
  if (!array) return ref;
  VARTYPE elementVt = VT_EMPTY;
  SafeArrayGetVartype(array, &elementVt);
  SafeArrayGetLBound(array, 1, &ref.lower);
  SafeArrayGetUBound(array, 1, &ref.upper);
  // SAFEARRAY bounds are inclusive: 0 and 3 give four elements, and an upper bound just below the
  // lower one gives none.
  for (LONG i = ref.lower; i <= ref.upper; ++i) ref.elements.push_back(ElementAsDouble(array, elementVt, i));
  return ref;
}

// Copies what a VARIANT carries, looking through one level of VT_BYREF.
Value ValueOf(const VARIANT& v) {
  const bool byRef = (v.vt & VT_BYREF) != 0;
  const VARTYPE base = v.vt & ~VT_BYREF;
  if (byRef && !v.byref) return std::monostate{};  // a broken reference is recorded, not followed
  // Arrays are picked out before the switch because base still carries the VT_ARRAY bit, so
  // VT_ARRAY|VT_R4 would match no case there. The type is passed on with VT_BYREF intact, so the
  // record shows how the array travelled.
  if (base & VT_ARRAY) return DescribeArray(nullptr, v.vt, byRef ? *v.pparray : v.parray);
  switch (base) {
    case VT_I2: return static_cast<long long>(byRef ? *v.piVal : v.iVal);
    case VT_I4: return static_cast<long long>(byRef ? *v.plVal : v.lVal);
    case VT_R4: return static_cast<double>(byRef ? *v.pfltVal : v.fltVal);
    case VT_BOOL: return static_cast<long long>(byRef ? *v.pboolVal : v.boolVal);
    case VT_ERROR: return static_cast<long long>(v.scode);
    case VT_BSTR: {
      BSTR text = byRef ? *v.pbstrVal : v.bstrVal;
      // A null BSTR and an allocated one of length zero mean the same to COM, but the record keeps
      // them apart.
      if (!text) return NullText{};
      return std::u16string(com::View(text));
    }
    case VT_VARIANT:
      // An array inside the referenced variant is copied element by element; anything else in it
      // is recorded by type and address alone. The address lets a test compare the reference with
      // the caller's own variant.
      if (byRef && v.pvarVal) {
        const VARIANT& inner = *v.pvarVal;
        SAFEARRAY* array = nullptr;
        if (inner.vt & VT_ARRAY) array = (inner.vt & VT_BYREF) ? *inner.pparray : inner.parray;
        return DescribeArray(v.pvarVal, inner.vt, array);
      }
      return std::monostate{};
    default: return std::monostate{};
  }
}

// VT_EMPTY doubles as "no such property", and Dispatch relies on that to refuse an id or to go on
// and try it as a method.
VARTYPE DeclaredType(DISPID id) {
  const auto* member = FindMember(id, MemberKind::Property);
  return member ? member->type : static_cast<VARTYPE>(VT_EMPTY);
}

// The value as a property read hands it out: integers in the property's
// declared width, texts as BSTRs.
void PutValue(const Value& value, VARTYPE declared, VARIANT* out) {
  // Whatever out held is overwritten, not freed, so it must not own anything. A value that matches
  // no branch below, such as a VariantRef, leaves it VT_EMPTY.
  VariantInit(out);
  if (const auto* i = std::get_if<long long>(&value)) {
    *out = declared == VT_I2 ? com::MakeVariantI2(static_cast<SHORT>(*i)) : com::MakeVariantI4(static_cast<LONG>(*i));
  } else if (const auto* r = std::get_if<double>(&value)) {
    *out = com::MakeVariantR4(static_cast<FLOAT>(*r));
  } else if (const auto* t = std::get_if<std::u16string>(&value)) {
    *out = com::MakeVariantBstr(*t);
  } else if (std::holds_alternative<NullText>(value)) {
    out->vt = VT_BSTR;
    out->bstrVal = nullptr;
  }
}

Value ZeroOf(VARTYPE declared) {
  if (declared == VT_BSTR) return NullText{};
  return 0LL;
}

std::vector<Arg> ArgsFirstFirst(const DISPPARAMS* params) {
  std::vector<Arg> args;
  if (!params || !params->rgvarg) return args;
  // DISPPARAMS stores arguments last first, so walking down from the end restores call order:
  // three arguments are read at 2, 1, 0. Testing before the decrement stops the unsigned index at
  // zero and makes an empty list run no turn.
  for (UINT i = params->cArgs; i-- > 0;) args.push_back({params->rgvarg[i].vt, ValueOf(params->rgvarg[i])});
  return args;
}

}  // namespace

// --- The object --------------------------------------------------------------

class RecordingPoint;

// The COM face of one slot. Calls are recorded here and answered from the slot's script, which the
// recorder shares, so a test can prepare it before this object exists and read it after the object
// has gone. The slot's pointer back is uncounted and lasts from constructor to destructor.
class RecordingObject final
    : public com::Object<RecordingObject, IDispatch, IPersistStreamInit, IConnectionPointContainer> {
 public:
  explicit RecordingObject(std::shared_ptr<Instance> slot);
  ~RecordingObject() override;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    // The control's own dispatch interface adds no vtable entries to IDispatch, so its identifier
    // is answered with that same pointer, counted as QueryInterface requires.
    if (object && riid == quorvane::DIID_IQuorvaneSR) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    // IPersist is refused along with IPersistStreamInit, its derived interface, or a caller could
    // still reach part of the persistence support. A failed query must leave the out pointer null.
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
  // S_FALSE is the COM answer for "unchanged since the last save". Property writes don't touch
  // state_, so they give Save nothing new to write.
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    // Writes back the block the last successful Load took, byte for byte; before such a Load that
    // is zero bytes.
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

  // Shared ownership keeps the slot alive when Recorder::Reset drops its map while this object
  // still exists. The destructor and the connection point both go on using it.
  std::shared_ptr<Instance> slot_;
  com::ComPtr<RecordingPoint> point_;
  std::vector<std::byte> state_;
};

// Keeps the sinks in the runtime's connection point and records each
// Advise and Unadvise, or refuses them as scripted.
class RecordingPoint final : public com::Object<RecordingPoint, IConnectionPoint> {
 public:
  RecordingPoint(RecordingObject* owner, Instance& slot)
      : owner_(owner), slot_(slot), inner_(com::ConnectionPoint::Make(owner, quorvane::DIID_IQuorvaneSREvents)) {}

  HRESULT GetConnectionInterface(IID* iid) override { return inner_->GetConnectionInterface(iid); }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    return inner_->GetConnectionPointContainer(container);
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    // The scripted result is checked first, so a refused sink never reaches inner_ and receives no
    // events.
    HRESULT hr = slot_.adviseResult;
    if (SUCCEEDED(hr)) hr = inner_->Advise(sink, cookie);
    // The cookie is read back after the inner Advise has set it. A refused Advise, or one without
    // a cookie pointer, is recorded with 0.
    owner_->Record(Kind::Advise, SUCCEEDED(hr) && cookie ? static_cast<DISPID>(*cookie) : 0, hr);
    return hr;
  }
  HRESULT Unadvise(DWORD cookie) override {
    const HRESULT hr = inner_->Unadvise(cookie);
    owner_->Record(Kind::Unadvise, static_cast<DISPID>(cookie), hr);
    return hr;
  }

  std::vector<com::ComPtr<IDispatch>> Sinks() const { return inner_->Sinks(); }
  void Detach() noexcept { inner_->Detach(); }

 private:
  // Uncounted, because the object already holds this point through point_: a counted pointer back
  // would form a cycle that neither side could release.
  RecordingObject* owner_;
  Instance& slot_;
  com::ComPtr<com::ConnectionPoint> inner_;
};

RecordingObject::RecordingObject(std::shared_ptr<Instance> slot) : slot_(std::move(slot)) {
  // The slot must be linked and the point made before Create is recorded, so that the record
  // describes an object that can already take sinks.
  slot_->object_ = this;
  point_ = RecordingPoint::Make(this, *slot_);
  Record(Kind::Create, 0, S_OK);
}

RecordingObject::~RecordingObject() {
  point_->Detach();
  // From here Alive is false, SinkCount is 0 and RaiseEvent returns S_FALSE, while the slot's
  // properties stay readable.
  slot_->object_ = nullptr;
  Record(Kind::Release, 0, S_OK);
}

std::vector<com::ComPtr<IDispatch>> RecordingObject::Sinks() const { return point_->Sinks(); }

HRESULT RecordingObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  // One unknown name doesn't end the loop. Its id stays DISPID_UNKNOWN, the other names still get
  // theirs, and the whole call answers DISP_E_UNKNOWNNAME.
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    const std::string name = com::ToUtf8(std::u16string_view(names[i] ? names[i] : u""));
    // Names are compared with case. Event names are passed over, since events are invoked on the
    // sinks and not on this object.
    for (const auto& member : quorvane::kMembers)
      if (member.kind != MemberKind::Event && name == member.name) ids[i] = member.id;
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT RecordingObject::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  std::vector<std::byte> bytes;
  std::byte chunk[64];
  // A stream may deliver less than was asked for, so a short read is not taken as the end; a read
  // of nothing is. A block of 150 bytes arrives as 64, 64, 22 and then 0.
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(chunk, sizeof chunk, &read);
    bytes.insert(bytes.end(), chunk, chunk + read);
    if (FAILED(hr) || read == 0) break;
  }
  Call call;
  call.kind = Kind::Load;
  call.instance = Number();
  // Copied rather than moved, because state_ takes the same bytes further down. A Load that the
  // script refuses is still recorded with its block, but leaves state_ as it was.
  call.bytes = bytes;
  call.hr = slot_->loadResult;
  Recorder::Get().Record(std::move(call));
  if (FAILED(slot_->loadResult)) return slot_->loadResult;
  state_ = std::move(bytes);
  return S_OK;
}

HRESULT RecordingObject::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (!(riid == quorvane::DIID_IQuorvaneSREvents)) return CONNECT_E_NOCONNECTION;
  // Each caller gets the same point, so all sinks of the object end up in one list.
  return point_.query<IConnectionPoint>().CopyTo(point);
}

HRESULT RecordingObject::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excepInfo, UINT* argErr) {
  // The call is recorded before it runs. Calls made from inside it therefore get later numbers,
  // and the arguments are copied as the caller passed them, before a scripted buffer copy can
  // change them.
  Call call;
  call.kind = Kind::Invoke;
  call.instance = Number();
  call.dispid = member;
  call.flags = flags;
  call.args = ArgsFirstFirst(params);
  if (params && params->rgdispidNamedArgs)
    call.named.assign(params->rgdispidNamedArgs, params->rgdispidNamedArgs + params->cNamedArgs);
  Recorder& recorder = Recorder::Get();
  const Call& recorded = recorder.Record(std::move(call));
  const int seq = recorded.seq;
  const auto failure = recorder.TakeFailure(recorded);

  HRESULT hr;
  // A chosen failure replaces the whole dispatch: no property is written and no script runs. The
  // call still counts as an Invoke, so later ordinals don't shift.
  if (failure) {
    hr = failure->hr;
    // Callers of Invoke look at EXCEPINFO for DISP_E_EXCEPTION alone. Both strings are released
    // from their owners here, since the caller has to free them.
    if (hr == DISP_E_EXCEPTION && excepInfo) {
      *excepInfo = {};
      excepInfo->bstrSource = com::MakeBstrFromUtf8(kExceptionSource).release();
      excepInfo->bstrDescription = com::MakeBstrFromUtf8(failure->description).release();
      excepInfo->scode = failure->scode;
    }
  } else {
    // Dispatch can throw, from a test's callback or an allocation, and a C++ exception must not
    // cross a COM call.
    hr = com::GuardComBorder([&] { return Dispatch(member, flags, params, result, argErr); });
  }
  // The call may have recorded others (a Refresh script raising an event), so
  // find it again by number rather than holding a reference.
  recorder.SetResult(seq, hr);
  return hr;
}

HRESULT RecordingObject::Dispatch(DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argErr) {
  if (!params) return E_POINTER;
  const UINT count = params->cArgs;
  // Late-bound callers may send both flags when they can't tell a property from a method without
  // arguments. A known property is answered here; any other id falls through to the methods, while
  // a plain get ends with DISP_E_MEMBERNOTFOUND.
  if (flags == DISPATCH_PROPERTYGET || flags == (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) {
    const VARTYPE declared = DeclaredType(member);
    if (declared != VT_EMPTY) {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      if (result) PutValue(slot_->Get(member), declared, result);
      return S_OK;
    }
    if (flags == DISPATCH_PROPERTYGET) return DISP_E_MEMBERNOTFOUND;
  }
  if (flags == DISPATCH_PROPERTYPUT) {
    const VARTYPE declared = DeclaredType(member);
    if (declared == VT_EMPTY) return DISP_E_MEMBERNOTFOUND;
    if (count != 1) return DISP_E_BADPARAMCOUNT;
    // Automation requires the new value of a property put to be named DISPID_PROPERTYPUT, even
    // though it is the one argument.
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTFOUND;
    com::unique_variant converted;
    // The value is stored in the declared type whatever type the caller sent, so a VT_I4 of 5
    // written to a VT_I2 property reads back as VT_I2. Each conversion failure, overflow included,
    // is reported as DISP_E_TYPEMISMATCH.
    if (FAILED(VariantChangeType(converted.get(), &params->rgvarg[0], 0, declared))) {
      if (argErr) *argErr = 0;
      return DISP_E_TYPEMISMATCH;
    }
    slot_->Set(member, ValueOf(*converted.get()));
    return S_OK;
  }
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  // Gives the caller a defined VT_EMPTY when a method returns nothing, as Refresh does, or fails
  // further down.
  if (result) VariantInit(result);
  switch (member) {
    case dispid::Refresh:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      // The callback may set properties or raise events while the caller is still inside Refresh.
      // An empty std::function would throw if called, hence the test.
      if (slot_->onRefresh) slot_->onRefresh(*slot_);
      return S_OK;
    case dispid::ConvertGainToCode:
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      // The gain passed in has no influence on the answer; a test checks it in the recorded
      // arguments.
      if (result) *result = com::MakeVariantI2(slot_->gainCode);
      return S_OK;
    case dispid::ConvertPeriodToTicks:
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      if (result) *result = com::MakeVariantI4(slot_->ticks);
      return S_OK;
    case dispid::CopyBufferToArray:
      // CopyBuffer indexes rgvarg without checking the count itself, so this test has to come
      // first. With seven arguments the fourth is the middle one, at index 3 from either end.
      if (count != 7) return DISP_E_BADPARAMCOUNT;
      return CopyBuffer(*params, result, argErr);
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT RecordingObject::CopyBuffer(DISPPARAMS& params, VARIANT* result, UINT* argErr) {
  // The fourth argument, counted first-first, sits at index 3 of rgvarg too.
  VARIANT& arrayArg = params.rgvarg[3];
  if (arrayArg.vt != (VT_VARIANT | VT_BYREF) || !arrayArg.pvarVal) {
    if (argErr) *argErr = 3;
    return DISP_E_TYPEMISMATCH;
  }
  VARIANT& target = *arrayArg.pvarVal;
  const CopyScript& script = slot_->copy;
  switch (script.mode) {
    case CopyScript::Mode::Fill: {
      // Fill writes to an array of VT_R4 that the variant holds directly; one held by reference is
      // refused.
      if (target.vt != (VT_ARRAY | VT_R4) || !target.parray) return DISP_E_TYPEMISMATCH;
      LONG lower = 0;
      SafeArrayGetLBound(target.parray, 1, &lower);
      for (std::size_t i = 0; i < script.values.size(); ++i) {
        // Positions count from the array's own lower bound: with a lower bound of 1 the third
        // value goes to index 3. Too few values leave the remaining elements untouched, and one
        // too many makes SafeArrayPutElement fail after the earlier ones are written.
        LONG index = lower + static_cast<LONG>(i);
        FLOAT value = script.values[i];
        const HRESULT hr = SafeArrayPutElement(target.parray, &index, &value);
        if (FAILED(hr)) return hr;
      }
      break;
    }
    case CopyScript::Mode::WriteNothing: break;
    case CopyScript::Mode::Replace:
      // The callback gets the caller's own variant, not a copy, so the caller has to cope with and
      // release whatever it leaves there.
      if (script.replace) script.replace(target);
      break;
  }
  if (result) *result = com::MakeVariantI4(script.result);
  return S_OK;
}

// --- Instance ----------------------------------------------------------------

void Instance::Set(DISPID id, Value value) { properties_[id] = std::move(value); }

Value Instance::Get(DISPID id) const {
  auto it = properties_.find(id);
  // An unset property is not inserted by reading it, so Has stays false. An id that is no property
  // at all reads as 0.
  return it != properties_.end() ? it->second : ZeroOf(DeclaredType(id));
}

int Instance::SinkCount() const { return object_ ? static_cast<int>(object_->Sinks().size()) : 0; }

HRESULT Instance::RaiseEvent(DISPID id, std::vector<VARIANT> args) {
  // S_FALSE is a success code, so a caller testing with FAILED doesn't take a vanished object for
  // an error.
  if (!object_) return S_FALSE;
  com::ComPtr<RecordingObject> keep(object_);  // a handler may release the host's reference
  Call call;
  call.kind = Kind::Raise;
  call.instance = number_;
  call.dispid = id;
  call.flags = DISPATCH_METHOD;
  // Recorded before any sink runs, so whatever the handlers call comes later in the sequence. The
  // record keeps S_OK; a sink's failure shows in the return value instead.
  for (const auto& a : args) call.args.push_back({a.vt, ValueOf(a)});
  Recorder::Get().Record(std::move(call));

  // DISPPARAMS wants the last argument first. The copies are shallow and nothing here clears them,
  // so strings or arrays in args still belong to the caller.
  std::vector<VARIANT> lastFirst(args.rbegin(), args.rend());
  DISPPARAMS params{lastFirst.data(), nullptr, static_cast<UINT>(lastFirst.size()), 0};
  HRESULT first = S_OK;
  // Sinks returns its own list of counted pointers, so a handler may unadvise without upsetting
  // the loop. A sink removed that way still gets this event if its turn is yet to come.
  for (const auto& sink : keep->Sinks()) {
    const HRESULT hr =
        sink->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    // A failing sink doesn't stop the others, and the first failure is the one reported.
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

namespace {

// An event argument as the control passes it: by reference to value.
template <class T>
VARIANT ByRef(T& value) {
  static_assert(std::is_same_v<T, SHORT> || std::is_same_v<T, LONG>, "events pass 16-bit and 32-bit integers");
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = (std::is_same_v<T, SHORT> ? VT_I2 : VT_I4) | VT_BYREF;
  // The VARIANT borrows the variable, which must therefore live until the event has been
  // delivered.
  arg.byref = &value;
  return arg;
}

}  // namespace

HRESULT Instance::RaiseBufferFilled(SHORT task, SHORT device, SHORT subsystem, SHORT mode, SHORT bufIndex) {
  // The references point at this function's own parameters, which last until RaiseEvent returns. A
  // sink that writes through one changes what later sinks see, but nothing of the caller's.
  return RaiseEvent(dispid::OnBufferFilled,
                    {ByRef(task), ByRef(device), ByRef(subsystem), ByRef(mode), ByRef(bufIndex)});
}

void Instance::EndTask(LONG result, const std::u16string& message) {
  Set(dispid::Res_result, static_cast<long long>(result));
  Set(dispid::Message, message);
}

HRESULT Instance::RaiseCriticalError(SHORT task, SHORT device, SHORT subsystem, SHORT mode,
                                     const std::u16string& message) {
  // RaiseEvent makes the same test, but too late here: EndTask would already have changed the
  // properties of an object that is gone.
  if (!object_) return S_FALSE;
  // Set before the event goes out, because a handler may read Res_result and Message while it
  // runs.
  EndTask(kTaskFailed, message);
  return RaiseEvent(dispid::OnCriticalError, {ByRef(task), ByRef(device), ByRef(subsystem), ByRef(mode)});
}

HRESULT Instance::RaiseDataLost(SHORT task, SHORT device, SHORT subsystem, SHORT mode, LONG bufIndex, LONG bufElement,
                                const std::u16string& message) {
  if (!object_) return S_FALSE;
  EndTask(kSamplesLost, message);
  return RaiseEvent(dispid::OnDataLost,
                    {ByRef(task), ByRef(device), ByRef(subsystem), ByRef(mode), ByRef(bufIndex), ByRef(bufElement)});
}

void Instance::Post(std::function<void(Instance&)> raise) const {
  // The event is queued to the calling thread's apartment, so the target must be known now.
  // Without one the call throws instead of losing the event silently.
  com::Apartment* apartment = com::Apartment::Current();
  if (!apartment) throw std::logic_error("posting an event needs a COM apartment on this thread");
  // The slot outlives its object, and RaiseEvent does nothing once it has gone.
  Recorder& recorder = Recorder::Get();
  // The closure carries the number, not the slot, and looks it up on delivery. After a Reset that
  // finds the slot then in use under the number, and the event is dropped if it has no object.
  const int number = number_;
  apartment->Post([&recorder, number, raise = std::move(raise)] { raise(recorder.instance(number)); });
}

void Instance::PostBufferFilled(SHORT task, SHORT device, SHORT subsystem, SHORT mode, SHORT bufIndex) {
  // Everything is captured by value, as the caller's frame has ended by the time this runs. The
  // HRESULT of the raise is discarded, so a sink's failure goes unseen here.
  Post([=](Instance& slot) { slot.RaiseBufferFilled(task, device, subsystem, mode, bufIndex); });
}

void Instance::PostCriticalError(SHORT task, SHORT device, SHORT subsystem, SHORT mode, std::u16string message) {
  // Res_result and Message also change on delivery, not when this is called, so code running in
  // between still reads the old ones.
  Post([=, message = std::move(message)](Instance& slot) {
    slot.RaiseCriticalError(task, device, subsystem, mode, message);
  });
}

void Instance::PostDataLost(SHORT task, SHORT device, SHORT subsystem, SHORT mode, LONG bufIndex, LONG bufElement,
                            std::u16string message) {
  Post([=, message = std::move(message)](Instance& slot) {
    slot.RaiseDataLost(task, device, subsystem, mode, bufIndex, bufElement, message);
  });
}

// --- Recorder ----------------------------------------------------------------

Recorder& Recorder::Get() {
  static Recorder recorder;
  return recorder;
}

Instance& Recorder::instance(int n) {
  if (n < 1) throw std::out_of_range("recording control instances count from 1");
  auto& slot = instances_[n];
  if (!slot) slot = std::make_shared<Instance>(n);
  return *slot;
}

std::shared_ptr<Instance> Recorder::Slot(int n) {
  instance(n);
  return instances_[n];
}

std::vector<Call> Recorder::Invokes() const { return InvokesSince(0); }

std::vector<Call> Recorder::InvokesSince(std::size_t mark) const {
  std::vector<Call> out;
  // The mark is a position among all calls, not among the Invokes: 5 starts at the sixth call of
  // whatever kind. A mark beyond the end, as one taken before a Reset can be, gives an empty list.
  for (std::size_t i = mark; i < calls_.size(); ++i)
    if (calls_[i].kind == Kind::Invoke) out.push_back(calls_[i]);
  return out;
}

void Recorder::FailInvoke(int ordinal, Failure failure) { byOrdinal_[ordinal] = std::move(failure); }

void Recorder::FailMatching(int instance, DISPID id, WORD flags, int occurrence, Failure failure) {
  byMatch_.push_back({instance, id, flags, occurrence, std::move(failure)});
}

void Recorder::ClearFailures() {
  byOrdinal_.clear();
  byMatch_.clear();
}

void Recorder::Reset() {
  calls_.clear();
  // Drops the recorder's share alone; objects still alive keep their slots and go on recording
  // into the emptied sequence.
  instances_.clear();
  ClearFailures();
  created_ = 0;
  invokes_ = 0;
}

int Recorder::NoteCreated() { return ++created_; }

const Call& Recorder::Record(Call call) {
  call.seq = static_cast<int>(calls_.size()) + 1;
  if (call.kind == Kind::Invoke) call.ordinal = ++invokes_;
  calls_.push_back(std::move(call));
  return calls_.back();
}

// The checked access throws std::out_of_range if the call is no longer there, as when the sequence
// was emptied while it ran.
void Recorder::SetResult(int seq, HRESULT hr) { calls_.at(static_cast<std::size_t>(seq - 1)).hr = hr; }

std::optional<Failure> Recorder::TakeFailure(const Call& invoke) {
  // A failure set by ordinal wins over the matching ones, and their countdowns don't move for that
  // call.
  if (auto it = byOrdinal_.find(invoke.ordinal); it != byOrdinal_.end()) {
    Failure f = std::move(it->second);
    byOrdinal_.erase(it);
    return f;
  }
  for (auto it = byMatch_.begin(); it != byMatch_.end(); ++it) {
    if (it->instance != invoke.instance || it->id != invoke.dispid || it->flags != invoke.flags) continue;
    if (--it->remaining > 0) continue;
    Failure f = std::move(it->failure);
    byMatch_.erase(it);
    return f;
  }
  return std::nullopt;
}

// --- Registration ------------------------------------------------------------

namespace {

class Factory final : public com::Object<Factory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return com::GuardComBorder([&] {
      Recorder& recorder = Recorder::Get();
      // Numbers follow creation order, so the first object takes slot 1 with whatever a test has
      // set up there. If the query below fails, the local reference was the last one: the number
      // is used up and the sequence shows a create followed by a release.
      auto created = RecordingObject::Make(recorder.Slot(recorder.NoteCreated()));
      return created->QueryInterface(riid, object);
    });
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

Registration::Registration() {
  // S_FALSE, meaning this thread was already initialised, counts as success and needs its own
  // CoUninitialize. A failure must not be balanced by one.
  comInitialised_ = SUCCEEDED(CoInitialize(nullptr));
  Recorder::Get().Reset();
  auto factory = Factory::Make();
  // REGCLS_MULTIPLEUSE lets this single registration serve any number of creations.
  const HRESULT hr = CoRegisterClassObject(quorvane::CLSID_QuorvaneSR, factory.get(), CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &cookie_);
  if (FAILED(hr)) {
    // The destructor doesn't run for an object whose constructor throws, so the apartment count is
    // given back here.
    if (comInitialised_) CoUninitialize();
    throw com::HResultError(hr, "registering the recording control failed");
  }
}

Registration::~Registration() {
  // Revoked while the apartment still exists, so it has to come before CoUninitialize.
  CoRevokeClassObject(cookie_);
  if (comInitialised_) CoUninitialize();
}

// --- Descriptions ------------------------------------------------------------

std::string DescribeVartype(VARTYPE vt) {
  std::string out;
  // The flags are collected from the back, so an array of VT_R4 passed by reference reads
  // VT_R4|VT_ARRAY|VT_BYREF.
  if (vt & VT_BYREF) out = "|VT_BYREF";
  if (vt & VT_ARRAY) out = "|VT_ARRAY" + out;
  const char* base = nullptr;
  switch (vt & VT_TYPEMASK) {
    case VT_EMPTY: base = "VT_EMPTY"; break;
    case VT_I2: base = "VT_I2"; break;
    case VT_I4: base = "VT_I4"; break;
    case VT_R4: base = "VT_R4"; break;
    case VT_BSTR: base = "VT_BSTR"; break;
    case VT_DISPATCH: base = "VT_DISPATCH"; break;
    case VT_ERROR: base = "VT_ERROR"; break;
    case VT_BOOL: base = "VT_BOOL"; break;
    case VT_VARIANT: base = "VT_VARIANT"; break;
    case VT_UNKNOWN: base = "VT_UNKNOWN"; break;
  }
  if (base) return base + out;
  // A type without a name above is shown by its number: VT_R8, which is 5, becomes VT_5.
  return "VT_" + std::to_string(vt & VT_TYPEMASK) + out;
}

std::string Describe(const Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "-"; }
    std::string operator()(long long v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      std::ostringstream out;
      out.imbue(std::locale::classic());
      // Nine significant digits are enough to tell any two floats apart, so 0.1f prints as
      // 0.100000001. The classic locale keeps the decimal point whatever the process uses.
      out << std::setprecision(9) << v;
      return out.str();
    }
    std::string operator()(const std::u16string& t) const { return "\"" + com::ToUtf8(t) + "\""; }
    std::string operator()(NullText) const { return "null"; }
    std::string operator()(const VariantRef& r) const {
      std::ostringstream out;
      out << "&" << static_cast<const void*>(r.address) << "=" << DescribeVartype(r.vt);
      if (r.vt & VT_ARRAY) {
        out << "[" << r.lower << ".." << r.upper << "]";
        // all_of holds for an empty list, so a null array prints as [0..-1] zeros.
        bool zero = std::all_of(r.elements.begin(), r.elements.end(), [](double e) { return e == 0; });
        if (zero) out << " zeros";
      }
      return out.str();
    }
  };
  return std::visit(Visitor{}, value);
}

std::string Describe(const Call& call) {
  std::ostringstream out;
  out << "#" << call.seq << " [" << call.instance << "] ";
  switch (call.kind) {
    case Kind::Create: out << "create"; break;
    case Kind::Load: out << "Load " << call.bytes.size() << " bytes"; break;
    case Kind::InitNew: out << "InitNew"; break;
    case Kind::Advise: out << "Advise cookie " << call.dispid; break;
    case Kind::Unadvise: out << "Unadvise cookie " << call.dispid; break;
    case Kind::Release: out << "release"; break;
    case Kind::Raise:
    case Kind::Invoke: {
      if (call.kind == Kind::Raise) {
        out << "raise ";
      } else if (call.flags == DISPATCH_PROPERTYGET) {
        out << "GET ";
      } else if (call.flags == DISPATCH_PROPERTYPUT) {
        out << "PUT ";
      } else if (call.flags == DISPATCH_METHOD) {
        out << "CALL ";
      } else {
        out << "flags " << call.flags << " ";
      }
      // The lookup needs the kind as well as the id. A call with both the get and the method flag
      // prints as "flags 3" and is looked up as a property, so a method called that way shows as
      // "?".
      const auto kind = call.kind == Kind::Raise        ? MemberKind::Event
                        : call.flags == DISPATCH_METHOD ? MemberKind::Method
                                                        : MemberKind::Property;
      const auto* member = FindMember(call.dispid, kind);
      out << (member ? member->name : "?") << " (" << call.dispid << ")";
      for (std::size_t i = 0; i < call.args.size(); ++i)
        out << (i ? ", " : " ") << DescribeVartype(call.args[i].vt) << " " << Describe(call.args[i].value);
      if (!call.named.empty()) {
        out << " named";
        for (DISPID n : call.named) out << " " << n;
      }
      break;
    }
  }
  // Success is left out to keep lines short. The unsigned cast and the padding give eight digits,
  // E_FAIL as 0x80004005; hex comes last, so it can't affect the numbers before it.
  if (call.hr != S_OK) out << " -> 0x" << std::hex << std::setw(8) << std::setfill('0') << static_cast<ULONG>(call.hr);
  return out.str();
}

std::string DescribeAll(const std::vector<Call>& calls) {
  std::string out;
  for (const auto& call : calls) out += "  " + Describe(call) + "\n";
  if (calls.empty()) out = "  (none)\n";
  return out;
}

}  // namespace recording
