// SPDX-License-Identifier: MIT
// The control's IDispatch::Invoke under any call: every DISPID, flags,
// argument count and VARIANT type, by value and by reference, as a stream of
// operations on one control per input. Between raw calls come well-typed
// ones (the program's requests, puts and gets of each property, the clock
// moved so that a started task fills its buffer), so the fuzzer reaches the
// control's deeper states too. BSTRs and SAFEARRAYs are made by the runtime;
// every by-reference pointer points at live storage.
//
// Each call is held to the dispatch rules: the documented HRESULTs only,
// results of the declared types, exceptions only where they are described,
// arguments left as given, no event inside a call, and at the end of the
// input no object, reference or timer left behind.

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/ControlHarness.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

namespace {

using namespace std::chrono_literals;
using fuzz::ByteReader;
using fuzz::Require;
using quorvane::MemberInfo;
using quorvane::MemberKind;
namespace dispid = quorvane::dispid;

// Its address goes to the apartment once, in LLVMFuzzerInitialize, so it must live as long as the
// process. It is not set back between inputs: each input starts at whatever time the earlier ones
// left, and only differences in time mean anything.
com::ManualClock manualClock;

// The cast to unsigned is what %X takes, and eight digits with the closing NUL fit the 16 bytes.
// DISP_E_EXCEPTION comes out as 80020009.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

// The dispatch interface's members, as the control's contract lists them.
std::vector<const MemberInfo*> Members(bool propertiesOnly) {
  // Properties are kept in both cases, methods only when propertiesOnly is false, and members of
  // another kind in neither. The pointers lead into kMembers itself, so nothing here owns them.
  std::vector<const MemberInfo*> out;
  for (const MemberInfo& m : quorvane::kMembers)
    if (m.kind == MemberKind::Property || (!propertiesOnly && m.kind == MemberKind::Method)) out.push_back(&m);
  return out;
}
// Input bytes choose members by their index in these two lists, so adding or reordering members in
// the contract changes what a saved input does.
const std::vector<const MemberInfo*> kDispatch = Members(false);
const std::vector<const MemberInfo*> kProperties = Members(true);

// Null means that the id belongs to no method or property; Call then expects
// DISP_E_MEMBERNOTFOUND.
const MemberInfo* FindDispatchMember(DISPID id) {
  for (const MemberInfo* m : kDispatch)
    if (m->id == id) return m;
  return nullptr;
}

// How many arguments a successful call of a method must have had. A new method that takes
// arguments needs a case here, or Call reports its first successful call as a finding.
std::size_t ArgumentCount(DISPID id) {
  switch (id) {
    case dispid::ConvertGainToCode: return 1;
    case dispid::ConvertPeriodToTicks: return 2;
    case dispid::CopyBufferToArray: return 7;
    default: return 0;
  }
}

// --- Objects the calls pass and receive -------------------------------------

// An object handed to the control inside VT_UNKNOWN and VT_DISPATCH values;
// its count shows whether the control gives back every reference it takes.
class Probe final : public com::Object<Probe, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  // The probe knows no names and no members, so a control that tries to read a value out of it
  // gets a plain failure each time.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  // Release returns the count that is left, so taking a reference and giving it back reads the
  // count without changing it. With a single holder the answer is 1.
  ULONG References() {
    AddRef();
    return Release();
  }
};

// Sink and Session need each other: the session makes the sink, and the sink runs the session's
// operations. Sink::Invoke is therefore defined after Session.
class Session;

// The event sink: checks each event's form and runs a few of the input's
// operations inside it, as a handler calls back into the control.
class Sink final : public com::Object<Sink, IDispatch> {
 public:
  // The session is borrowed, not counted. Session's destructor calls Detach, since a reference
  // held elsewhere could keep the sink alive longer than the session.
  explicit Sink(Session* session) : session_(session) {}
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override;
  // From here on an event still has its form checked in Invoke, but runs no operations.
  void Detach() { session_ = nullptr; }

 private:
  Session* session_;
};

// --- Arguments ---------------------------------------------------------------

// The values of one call and all they point at. The variants are views: the
// texts, arrays and references they hold are kept in lists of their own and
// freed at the end, whatever type tag a variant carries.
class Arguments {
 public:
  // The probe is borrowed and must outlive this object, whose destructor releases references on
  // it.
  explicit Arguments(Probe* probe) : probe_(probe) {}
  // Releases exactly as many probe references as ProbeReference took. If the count is not back at
  // 1 at the end of the input, the difference comes from the control.
  ~Arguments() {
    for (BSTR text : texts_) SysFreeString(text);
    for (SAFEARRAY* array : arrays_) SafeArrayDestroy(array);
    for (int i = 0; i < probeReferences_; ++i) probe_->Release();
  }
  // A copy would free the same texts and arrays a second time.
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  // The tag's top bit asks for a by-reference value and its low seven bits, modulo 16, choose the
  // kind. Tag 0x81 is thus kind 1, a VT_I2, by reference; tag 0x1B is 27, so kind 11, which goes
  // to Raw, where the VARTYPE read from the input settles whether it is a reference and the top
  // bit is ignored. Once the input is used up the tag is 0, a VT_EMPTY by value.
  VARIANT Decode(ByteReader& in, int depth = 0) {
    const std::uint8_t tag = in.Byte();
    const bool byRef = tag & 0x80;
    switch ((tag & 0x7F) % 16) {
      case 0: return Keep(Scalar(VT_EMPTY), byRef);
      case 1:
      // The cast keeps the low 16 bits, so table values beyond the range wrap: 65537 becomes 1 and
      // 32768 becomes -32768.
      case 12: return Keep(com::MakeVariantI2(static_cast<SHORT>(Number(in))), byRef);
      case 2:
      case 13: return Keep(com::MakeVariantI4(Number(in)), byRef);
      case 3:
      case 14: return Keep(com::MakeVariantR4(Single(in)), byRef);
      case 4:
      case 15: {
        VARIANT v = Scalar(VT_BSTR);
        if (in.Byte() & 1) v.bstrVal = NewText(TextValue(in));  // otherwise the null, empty text
        return Keep(v, byRef);
      }
      case 5: {
        VARIANT v = com::MakeVariantBool(in.Byte() & 1);
        if (in.Byte() == 0x7F) v.boolVal = in.I16();  // neither true nor false
        return Keep(v, byRef);
      }
      case 6: {
        VARIANT v = Scalar(VT_ERROR);
        v.scode = in.I32();
        return Keep(v, byRef);
      }
      case 7:
      case 8: {
        // One assignment serves both types: IDispatch derives from IUnknown, and pdispVal and
        // punkVal lie at the same place in the union.
        VARIANT v = Scalar((tag & 0x7F) % 16 == 7 ? VT_DISPATCH : VT_UNKNOWN);
        if (in.Byte() & 1) v.pdispVal = ProbeReference();
        return Keep(v, byRef);
      }
      case 9: {
        static constexpr VARTYPE kElements[] = {VT_R4, VT_I2, VT_I4};
        const VARTYPE element = kElements[in.Pick(3)];
        // Tagged with its own element type, mostly, or with another.
        const std::uint8_t tagged = in.Byte();
        // From 200 up, the tag's element type is the byte modulo 16 and need not fit the array:
        // 200 gives 8, VT_BSTR, over an array made of singles, shorts or longs. The array itself
        // is always made with its true element type.
        VARIANT v = Scalar(VT_ARRAY | (tagged < 200 ? element : tagged % 16));
        v.parray = Array(in, element);
        return Keep(v, byRef);
      }
      // Depth ends the recursion: at depth 3 the pointee is a plain VT_EMPTY, so a chain has at
      // most four such references however many bytes ask for more. The pointee is decoded before
      // its own cell is added, and cells added later leave its address valid.
      case 10: {
        // A variant by reference, to any value (a reference among them).
        VARIANT& pointee = Cell(depth < 3 ? Decode(in, depth + 1) : Scalar(VT_EMPTY));
        VARIANT v = Scalar(VT_VARIANT | VT_BYREF);
        v.pvarVal = &pointee;
        return v;
      }
      default: return Raw(in);
    }
  }

  // The program's buffer as it passes it: its variant holding an array of
  // 101 singles from 0, by reference.
  VARIANT ProgramBuffer() {
    // The tag is set before the array exists, and the array is recorded for freeing as it is
    // stored. Holder and array both belong to this object, so the returned variant is good only
    // while the object lives.
    VARIANT& holder = Cell(Scalar(VT_ARRAY | VT_R4));
    holder.parray = Keep(SafeArrayCreateVector(VT_R4, 0, 101));
    VARIANT v = Scalar(VT_VARIANT | VT_BYREF);
    v.pvarVal = &holder;
    return v;
  }

  // A byte below 48 picks from the 24 table entries, each reachable by two bytes: 30 gives index
  // 6, the value 5. Higher bytes read four more for any 32-bit number. The table gathers the edges
  // of 16 and 32 bits and values near those the program passes.
  static LONG Number(ByteReader& in) {
    static constexpr LONG kTable[] = {0,     1,      -1,  2,     3,         4,         5,     8,
                                      10,    100,    253, 10000, 65536,     65537,     32767, -32768,
                                      32768, -32769, 101, 99,    INT32_MAX, INT32_MIN, 7,     6};
    const std::uint8_t pick = in.Byte();
    return pick < 2 * std::size(kTable) ? kTable[pick % std::size(kTable)] : in.I32();
  }

  // The 22 entries take the bytes below 44, two for each, so 25 gives index 3, the value 1.0. The
  // two top bytes give NaN and the infinities, and the rest any bit pattern, which may itself be a
  // NaN or a denormal.
  static FLOAT Single(ByteReader& in) {
    static constexpr FLOAT kTable[] = {0.0f,  0.01f,  -1.0f, 1.0f, 2.0f,   4.0f,    8.0f,  -2.0f,
                                       -4.0f, -8.0f,  3.0f,  0.5f, 1e-7f,  1e-6f,   1e30f, 2147.48f,
                                       -0.0f, 100.0f, 1e-5f, 2.5f, 0.001f, 4294.97f};
    const std::uint8_t pick = in.Byte();
    if (pick < 2 * std::size(kTable)) return kTable[pick % std::size(kTable)];
    if (pick == 0xFF) return std::numeric_limits<float>::quiet_NaN();
    if (pick == 0xFE) return in.Byte() & 1 ? INFINITY : -INFINITY;
    return in.F32();
  }

  // Static and public because Put also uses it for text properties. Two picks of the five fall to
  // the default, a text of arbitrary UTF-16 units.
  static std::u16string TextValue(ByteReader& in) {
    switch (in.Pick(5)) {
      case 0: return u"qmb6080s";
      case 1: {
        // A number as a text, for the conversions' parsing.
        static constexpr char16_t kAlphabet[] = u"0123456789.-+eE \t";
        std::u16string text;
        // Gives 0 to 11 characters. The alphabet has 17, so Pick(17) reaches each of them but not
        // the literal's closing NUL.
        for (unsigned n = in.Pick(12); n-- > 0;) text.push_back(kAlphabet[in.Pick(17)]);
        return text;
      }
      case 2: return u"QMB6080S";
      default: return in.Text();
    }
  }

 private:
  static VARIANT Scalar(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
  }

  BSTR NewText(std::u16string_view text) {
    // release takes the text from its owning holder; from then on texts_ is what frees it.
    BSTR made = com::MakeBstr(text).release();
    texts_.push_back(made);
    return made;
  }
  // Returns its argument so that it can wrap a creation call. A null array is passed on but not
  // recorded.
  SAFEARRAY* Keep(SAFEARRAY* array) {
    if (array) arrays_.push_back(array);
    return array;
  }
  // Each reference handed out is counted, as the variant carrying it is not cleared and so does
  // not release it.
  IDispatch* ProbeReference() {
    probe_->AddRef();
    ++probeReferences_;
    return probe_;
  }

  // A one-dimensional array as the runtime makes it, or none; mostly of the
  // program's 101 elements, its contents zero or from the input.
  SAFEARRAY* Array(ByteReader& in, VARTYPE element) {
    // Shape 0xFF gives no array and reads no further byte. Below 200 the lower bound is a byte
    // less 8, so -8 to 247, with byte 8 giving the usual 0; from 200 on it is any 32-bit number.
    // The count is 101 for half the bytes and 0 to 511 for the others.
    const std::uint8_t shape = in.Byte();
    if (shape == 0xFF) return nullptr;
    const LONG lower = shape < 200 ? static_cast<LONG>(in.Byte()) - 8 : in.I32();
    const ULONG count = in.Byte() < 128 ? 101 : in.U16() % 512;
    // Recorded before it is filled. The runtime may refuse the bounds and give null, hence the
    // test before the contents are touched.
    SAFEARRAY* array = Keep(SafeArrayCreateVector(element, lower, count));
    if (array && (in.Byte() & 1)) {
      void* data = nullptr;
      SafeArrayAccessData(array, &data);
      auto* bytes = static_cast<std::uint8_t*>(data);
      // Stops at the array's size in bytes or at the end of the input, whichever comes first; what
      // is not written keeps the zeros of its creation.
      for (std::size_t i = 0; i < std::size_t{count} * array->cbElements && !in.Empty(); ++i) bytes[i] = in.Byte();
      // Must pair with SafeArrayAccessData: an array still locked cannot be destroyed, and
      // ~Arguments would leak it.
      SafeArrayUnaccessData(array);
    }
    return array;
  }

  // Any VARTYPE at all. The pointers a type implies are valid: an array tag
  // gets an array or none, a reference points at zeroed storage big enough
  // for any value, where each pointer is a null one.
  VARIANT Raw(ByteReader& in) {
    // VT_ARRAY is tested before VT_BYREF because the two together need a pointer to an array
    // pointer, not a plain reference. The array holds singles whatever element type the tag
    // claims.
    const VARTYPE vt = in.U16();
    VARIANT v = Scalar(vt);
    if (vt & VT_ARRAY) {
      SAFEARRAY* array = Array(in, VT_R4);
      if (vt & VT_BYREF) {
        // This cell only lends its parray field as a place to point at. Its own VT_EMPTY tag is
        // not what the control sees.
        VARIANT& holder = Cell(Scalar(VT_EMPTY));
        holder.parray = array;
        v.pparray = &holder.parray;
      } else {
        v.parray = array;
      }
    } else if (vt & VT_BYREF) {
      v.byref = &Cell(Scalar(VT_EMPTY)).lVal;
    } else {
      // The mask strips the flag bits, so the comparison sees the bare type.
      const VARTYPE base = vt & VT_TYPEMASK;
      // Value types holding pointers hold null ones; others any bits.
      if (base != VT_BSTR && base != VT_DISPATCH && base != VT_UNKNOWN) v.lVal = in.I32();
    }
    return v;
  }

  // v by value, or by reference to a cell holding it; every member of the
  // union starts at the same place.
  VARIANT Keep(VARIANT v, bool byRef) {
    // The cell keeps the plain tag and the returned variant adds the flag: VT_I2, which is 2, is
    // passed as 0x4002 with a pointer to the cell's value.
    if (!byRef) return v;
    VARIANT ref = Scalar(v.vt | VT_BYREF);
    ref.byref = &Cell(v).lVal;
    return ref;
  }

  // Stores a copy. Cells are only ever appended, and appending to a deque moves no element, so
  // references given out earlier stay good until this object goes.
  VARIANT& Cell(VARIANT v) {
    cells_.push_back(v);
    return cells_.back();
  }

  Probe* probe_;
  std::deque<VARIANT> cells_;  // stable addresses for references
  std::vector<BSTR> texts_;
  std::vector<SAFEARRAY*> arrays_;
  int probeReferences_ = 0;
};

// --- The session: one control, the input's operations on it -------------------

class Session {
 public:
  // Each input gets a control of its own. The sink is made here but hears nothing until an Advise
  // step connects it.
  Session(ByteReader& in, Probe* probe) : in_(in), probe_(probe) {
    control_ = fuzz::CreateControl<IDispatch>();
    sink_ = Sink::Make(this);
  }
  // The connection is ended first, while control, point and sink are all alive; only then is the
  // sink cut off from the session that is going away.
  ~Session() {
    Unadvise();
    sink_->Detach();
  }

  void Run() {
    // Ends with the input because further reads would all be zero and every step would be the same
    // RawInvoke. Operations run inside events do not count towards the 200.
    for (int n = 0; n < 200 && !in_.Empty() && control_; ++n) Step(false);
  }

  // A few operations inside an event; no clock moves and no new control there.
  void InsideEvent(const DISPPARAMS& params) {
    // Reached through Sink::Invoke. inCall_ is set only while the control's Invoke runs, so an
    // event raised from within it fails here, while one delivered by the apartment's RunPending
    // passes.
    Require(!inCall_, "an event came inside a call, not after it");
    Require(params.cArgs == 5 && params.cNamedArgs == 0 && params.rgvarg, "OnBufferFilled without its five arguments");
    for (UINT i = 0; i < 5; ++i)
      Require(params.rgvarg[i].vt == (VT_I2 | VT_BYREF) && params.rgvarg[i].piVal,
              "an argument of OnBufferFilled is not a 16-bit value by reference");
    ++events_;
    // Up to three operations, read from the same stream as the outer steps. At the end of the
    // input Pick gives 0 and the handler does nothing.
    for (unsigned n = in_.Pick(4); n-- > 0 && control_;) Step(true);
  }

 private:
  void Step(bool inEvent) {
    // The case numbers are the meaning of an input's bytes, so renumbering them changes saved
    // inputs. Cases 8 and 13 do nothing inside an event: moving the clock there would run pending
    // work within a handler, and a new control would replace the one raising the event.
    switch (in_.Pick(14)) {
      case 0:
      case 1: RawInvoke(); break;
      case 2: Put(); break;
      case 3: Get(); break;
      case 4: Method(dispid::Refresh, {}); break;
      case 5: ConvertPeriod(); break;
      case 6: ConvertGain(); break;
      case 7: CopyBuffer(); break;
      case 8:
        if (!inEvent) Advance();
        break;
      case 9: in_.Byte() & 1 ? Advise() : Unadvise(); break;
      case 10: Names(); break;
      case 11: Request(); break;
      case 12: Query(); break;
      case 13:
        if (!inEvent) {
          // The cookie belongs to the old control's connection point, so the connection must end
          // before that control is let go. The new one starts unconnected.
          Unadvise();
          control_ = fuzz::CreateControl<IDispatch>();
        }
        break;
    }
  }

  // One Invoke with every rule that holds for any call checked.
  HRESULT Call(DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result, bool withInfo = true,
               bool withArgErr = true, REFIID riid = GUID_NULL) {
    struct Before {
      VARTYPE vt;
      void* pointer;
    };
    // Keeps each argument's tag and the pointer-sized start of its value, to compare after the
    // call. What a reference points at is not compared, so an array filled by the control is no
    // finding.
    std::vector<Before> before;
    if (params && params->rgvarg)
      for (UINT i = 0; i < params->cArgs; ++i) before.push_back({params->rgvarg[i].vt, params->rgvarg[i].byref});
    EXCEPINFO info{};
    // A marker that no real index reaches, which tells an argument index the control wrote from
    // one it left alone.
    UINT argErr = 0xDEAD;
    // The flag covers Invoke alone and not the checks that follow.
    inCall_ = true;
    const HRESULT hr = control_->Invoke(member, riid, LOCALE_USER_DEFAULT, flags, params, result,
                                        withInfo ? &info : nullptr, withArgErr ? &argErr : nullptr);
    inCall_ = false;

    const MemberInfo* known = FindDispatchMember(member);
    const std::string call = "Invoke(" + std::to_string(member) + ", flags " + std::to_string(flags) + ")";
    Require(hr == S_OK || hr == DISP_E_UNKNOWNINTERFACE || hr == E_INVALIDARG || hr == DISP_E_MEMBERNOTFOUND ||
                hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_NONAMEDARGS || hr == DISP_E_BADPARAMCOUNT ||
                hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_BADVARTYPE || hr == DISP_E_EXCEPTION,
            call + " answered " + Hex(hr) + ", which no dispatch rule gives");
    // The order of these branches is the order of precedence: a foreign interface is reported
    // before missing parameters, and those before an unknown member. A call wrong in two ways must
    // answer with the first.
    if (riid != GUID_NULL)
      Require(hr == DISP_E_UNKNOWNINTERFACE, call + " took an interface other than IID_NULL");
    else if (!params)
      Require(hr == E_INVALIDARG, call + " took no DISPPARAMS");
    else if (!known)
      Require(hr == DISP_E_MEMBERNOTFOUND, call + " answered an unknown member");

    // Only success is judged in this block. A refusal need only be one of the codes above, so the
    // control may turn down odd but conceivable calls.
    if (SUCCEEDED(hr) && known && params) {
      const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
      if (known->kind == MemberKind::Method) {
        Require((flags & DISPATCH_METHOD) && !put, call + ": a method called without DISPATCH_METHOD");
        Require(params->cArgs == ArgumentCount(member) && params->cNamedArgs == 0, call + ": wrong arguments taken");
      } else if (put) {
        // The comparison is for equality, so a put combined with a method, get or by-reference
        // flag must not succeed.
        Require(flags == DISPATCH_PROPERTYPUT && !known->readOnly, call + ": a put that must be refused");
        Require(params->cArgs == 1 && params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT,
                call + ": a put without its one named value");
      } else {
        Require(flags & DISPATCH_PROPERTYGET, call + ": a property called as a method");
        Require(params->cArgs == 0, call + ": a get with arguments");
      }
      // A put has no result to check. Otherwise the type must be the one the contract declares,
      // even when the flags named both method and get.
      if (result && !put)
        Require(result->vt == known->type,
                call + " gave type " + std::to_string(result->vt) + " instead of " + std::to_string(known->type));
    }
    if (hr == DISP_E_EXCEPTION) {
      Require(member == dispid::ConvertGainToCode || member == dispid::ConvertPeriodToTicks,
              call + " raised an exception where none is described");
      if (withInfo)
        Require(com::ToUtf8(info.bstrSource) == "QuorvaneSR" && SysStringLen(info.bstrDescription) > 0,
                call + ": an exception without its source or description");
    }
    // Skipped when the control left the marker in place or was given nowhere to write the index.
    if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) && withArgErr && argErr != 0xDEAD && params)
      Require(argErr < params->cArgs,
              call + " named argument " + std::to_string(argErr) + " of " + std::to_string(params->cArgs));
    // Frees the strings the control put in info. It runs on every path, which works because info
    // began zeroed.
    com::ClearExcepInfo(&info);
    for (std::size_t i = 0; i < before.size(); ++i)
      Require(params->rgvarg[i].vt == before[i].vt && params->rgvarg[i].byref == before[i].pointer,
              call + " changed argument " + std::to_string(i) + " itself");
    return hr;
  }

  // Flags as hosts pass them, or any.
  WORD Flags() {
    static constexpr WORD kFlags[] = {DISPATCH_METHOD,
                                      DISPATCH_PROPERTYGET,
                                      DISPATCH_PROPERTYPUT,
                                      DISPATCH_PROPERTYPUTREF,
                                      DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                      DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF,
                                      0};
    // Below 240 the seven usual combinations share the bytes: 9 gives index 2, a plain put. The
    // top sixteen bytes read any 16 bits.
    const std::uint8_t pick = in_.Byte();
    return pick < 240 ? kFlags[pick % std::size(kFlags)] : in_.U16();
  }

  DISPID Member() {
    // Bytes below 230 give a listed member, 230 to 249 one of the seven ids below, and the last
    // six any 32-bit id. Byte 230 gives index 6, which is -551.
    const std::uint8_t pick = in_.Byte();
    if (pick < 230) return kDispatch[pick % kDispatch.size()]->id;
    static constexpr DISPID kOthers[] = {DISPID_VALUE, DISPID_UNKNOWN, DISPID_PROPERTYPUT, 1, 150, 169, -551};
    return pick < 250 ? kOthers[pick % std::size(kOthers)] : in_.I32();
  }

  void RawInvoke() {
    const DISPID member = Member();
    const WORD flags = Flags();
    // One byte sets both counts: 0x1A is 26, so 26 % 9 = 8 arguments, and its high half, 1, makes
    // one of them named. There are at most as many names as arguments; only misuse 0xF2 breaks
    // that.
    const std::uint8_t shape = in_.Byte();
    const UINT count = shape % 9;
    const UINT named = count ? (shape >> 4) % (count + 1) : 0;
    // Must outlive the call, as the variants in values point into its cells and arrays.
    Arguments args(probe_);
    std::vector<VARIANT> values;
    for (UINT i = 0; i < count; ++i) values.push_back(args.Decode(in_));
    std::vector<DISPID> names;
    // Most names are DISPID_PROPERTYPUT, the one a put requires; about one in five is an arbitrary
    // id, to reach the refusal of named arguments.
    for (UINT i = 0; i < named; ++i) names.push_back(in_.Byte() < 200 ? DISPID_PROPERTYPUT : in_.I32());
    DISPPARAMS params{values.empty() ? nullptr : values.data(), names.empty() ? nullptr : names.data(), count, named};
    // Now and then DISPPARAMS that contradict themselves, or a pointer left out.
    const std::uint8_t misuse = in_.Byte();
    // Each misuse value from 0xF0 to 0xF7 spoils one thing, and the counts stay as they were when
    // a pointer is dropped. The later ones replace the interface id or leave out the result, the
    // parameters, the exception info or the argument index.
    if (misuse == 0xF0) params.rgvarg = nullptr;
    if (misuse == 0xF1) params.rgdispidNamedArgs = nullptr;
    if (misuse == 0xF2) params.cNamedArgs = count + 1;
    const IID riid = misuse == 0xF4 ? quorvane::DIID_IQuorvaneSR : GUID_NULL;
    com::unique_variant result;
    Call(member, flags, misuse == 0xF5 ? nullptr : &params, misuse == 0xF3 ? nullptr : result.get(), misuse != 0xF6,
         misuse != 0xF7, riid);
  }

  HRESULT PutValue(DISPID member, VARIANT value) {
    // A put carries its value as a single argument named DISPID_PROPERTYPUT. The caller still owns
    // the value afterwards.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    return Call(member, DISPATCH_PROPERTYPUT, &params, nullptr);
  }

  com::unique_variant GetValue(DISPID member) {
    DISPPARAMS params{nullptr, nullptr, 0, 0};
    com::unique_variant out;
    // A get has to succeed in any state of the control, so this may be called only with ids of
    // properties in the contract.
    Require(Call(member, DISPATCH_PROPERTYGET, &params, out.get()) == S_OK,
            "get of property " + std::to_string(member) + " failed");
    return out;
  }

  // A value of the property's declared type, put and read back.
  void Put() {
    // Read-only properties are drawn too; for them the put must be refused as an unknown member.
    const MemberInfo* property = kProperties[in_.Pick(kProperties.size())];
    com::unique_variant value;
    // Any type other than VT_BSTR and VT_I2 is taken to be VT_I4; a property of a further type
    // needs its own branch here and in the comparison below. Half of the I4 values are small, 0 to
    // 11, the rest any 32 bits.
    if (property->type == VT_BSTR)
      *value.get() = com::MakeVariantBstr(Arguments::TextValue(in_));
    else if (property->type == VT_I2)
      *value.get() = com::MakeVariantI2(in_.I16());
    else
      *value.get() = com::MakeVariantI4(in_.Byte() < 128 ? in_.Byte() % 12 : in_.I32());
    const HRESULT hr = PutValue(property->id, *value.get());
    if (property->readOnly) {
      Require(hr == DISP_E_MEMBERNOTFOUND, std::string(property->name) + " took a put");
      return;
    }
    Require(hr == S_OK, std::string(property->name) + " refused a value of its own type");
    const com::unique_variant back = GetValue(property->id);
    // Texts are compared by their contents, not by their pointers.
    const bool same = property->type == VT_BSTR ? com::View(back->bstrVal) == com::View(value->bstrVal)
                      : property->type == VT_I2 ? back->iVal == value->iVal
                                                : back->lVal == value->lVal;
    Require(same, std::string(property->name) + " does not read back what was put");
  }

  void Get() { GetValue(kProperties[in_.Pick(kProperties.size())]->id); }

  HRESULT Method(DISPID member, std::vector<VARIANT> args, VARIANT* result = nullptr) {
    // DISPPARAMS holds arguments last first, while callers here write them in their natural order:
    // ConvertPeriod's channel and period are passed with the period at index 0.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A result is always asked for, so Call's check of the declared type applies even where the
    // caller has no use for the value.
    com::unique_variant own;
    const HRESULT hr = Call(member, DISPATCH_METHOD, &params, result ? result : own.get());
    if (member == dispid::Refresh) {
      // Refresh must answer S_OK whatever the properties hold, and Message must be readable after
      // it, so a request that cannot be carried out may not surface as a failed call.
      Require(hr == S_OK, "Refresh failed as a call");
      Require(GetValue(dispid::Message)->vt == VT_BSTR, "no Message after Refresh");
    }
    return hr;
  }

  void ConvertPeriod() {
    // The program's channel, 253, for 200 of the 256 bytes, otherwise any 16-bit number.
    const SHORT channel = in_.Byte() < 200 ? 253 : in_.I16();
    Method(dispid::ConvertPeriodToTicks, {com::MakeVariantI2(channel), com::MakeVariantR4(Arguments::Single(in_))});
  }

  void ConvertGain() { Method(dispid::ConvertGainToCode, {com::MakeVariantR4(Arguments::Single(in_))}); }

  // The program's copy, each argument sometimes another value or type.
  void CopyBuffer() {
    Arguments args(probe_);
    // The remainder by 8 names the argument to replace: 11 gives 3, the array, and 7 matches none,
    // leaving the program's own call. At most one argument is decoded.
    const std::uint8_t vary = in_.Byte();
    auto arg = [&](int index, VARIANT usual) { return vary % 8 == index ? args.Decode(in_) : usual; };
    const VARIANT array = arg(3, args.ProgramBuffer());
    com::unique_variant result;
    const HRESULT hr =
        Method(dispid::CopyBufferToArray,
               {arg(0, com::MakeVariantI2(0)), arg(1, com::MakeVariantI4(0)), arg(2, com::MakeVariantI4(100)), array,
                arg(4, com::MakeVariantI4(VT_R4)), arg(5, com::MakeVariantR4(0)), arg(6, com::MakeVariantR4(0))},
               result.get());
    if (hr == S_OK) {
      // The same code is reported twice, as the method's result and in Res_result, and the two
      // must agree after every successful call.
      const com::unique_variant code = GetValue(dispid::Res_result);
      Require(result->lVal == code->lVal, "CopyBufferToArray returned another code than Res_result holds");
    }
  }

  void Advance() {
    static constexpr std::chrono::microseconds kSteps[] = {0us, 1us, 10ms, 999'999us, 1s, 2s, 1h};
    const std::uint8_t pick = in_.Byte();
    // The steps include zero and both sides of one second. From 200 up, any 32-bit count of
    // microseconds is used, at most about 72 minutes.
    manualClock.Advance(pick < 200 ? kSteps[pick % std::size(kSteps)] : std::chrono::microseconds(in_.U32()));
    // Runs whatever has come due, so the clock has to move first. No Invoke is in progress here,
    // which is what lets events arrive without tripping InsideEvent.
    com::Apartment::Current()->RunPending();
  }

  void Advise() {
    // At most one connection at a time; a second Advise would overwrite the cookie needed to end
    // the first.
    if (cookie_) return;
    com::ComPtr<IConnectionPointContainer> container = control_.try_query<IConnectionPointContainer>();
    Require(bool(container), "the control offers no connection points");
    com::ComPtr<IConnectionPoint> point;
    Require(container->FindConnectionPoint(quorvane::DIID_IQuorvaneSREvents, point.put()) == S_OK,
            "no connection point for the event interface");
    Require(point->Advise(static_cast<IDispatch*>(sink_.get()), &cookie_) == S_OK, "Advise failed");
    // Kept because a cookie means something only to the connection point that gave it.
    point_ = point;
  }

  void Unadvise() {
    // Does nothing when unconnected, so the destructor and the step that replaces the control can
    // call it without asking.
    if (!cookie_) return;
    Require(point_->Unadvise(cookie_) == S_OK, "Unadvise failed");
    cookie_ = 0;
    point_ = nullptr;
  }

  void Names() {
    std::u16string name;
    if (in_.Byte() < 200) {
      // A member's name in any mix of cases.
      const std::string known = kDispatch[in_.Pick(kDispatch.size())]->name;
      // A byte per letter decides its case, and the lookup must cope with every mixture.
      for (char c : known) name.push_back(static_cast<char16_t>((in_.Byte() & 1) ? std::toupper(c) : std::tolower(c)));
    } else {
      name = in_.Text();
    }
    const com::unique_bstr text = com::MakeBstr(name);
    // Both entries are the same text. With a count of 2 the second stands where a parameter's name
    // would, and only the first id is checked below.
    LPOLESTR names[2] = {text.get(), text.get()};
    DISPID ids[2] = {0, 0};
    const UINT count = 1 + in_.Pick(2);
    const HRESULT hr = control_->GetIDsOfNames(GUID_NULL, names, count, LOCALE_USER_DEFAULT, ids);
    Require(hr == S_OK || hr == DISP_E_UNKNOWNNAME || hr == E_INVALIDARG, "GetIDsOfNames answered " + Hex(hr));
    if (hr == S_OK) Require(FindDispatchMember(ids[0]) != nullptr, "GetIDsOfNames gave an unknown DISPID");
  }

  // One of the program's requests, with one of its values replaced.
  void Request() {
    struct Write {
      DISPID id;
      LONG value;
    };
    static const std::vector<Write> kInit = {
        {dispid::Req_device, 0}, {dispid::Req_subsystem, 0}, {dispid::Req_mode, 0}, {dispid::Req_op, 4}};
    static const std::vector<Write> kRead = {
        {dispid::Req_op, 0},       {dispid::Req_subsystem, 3},  {dispid::Req_mode, 1},
        {dispid::Evt_Tim_type, 0}, {dispid::Evt_Str_type, 0},   {dispid::Evt_Stp_type, 0},
        {dispid::Sel_chan_N, 1},   {dispid::Sel_chan_start, 0}, {dispid::Sel_chan_startGainCode, 0},
        {dispid::Sel_buf_N, 0},    {dispid::Sel_chan_format, 0}};
    static const std::vector<Write> kAcquire = {{dispid::Req_op, 0},
                                                {dispid::Req_subsystem, 1},
                                                {dispid::Req_mode, 3},
                                                {dispid::Evt_Tim_type, 8},
                                                {dispid::Evt_Tim_rateChannel, 253},
                                                {dispid::Evt_Tim_rateMode, 0},
                                                {dispid::Evt_Tim_rateClock, 0},
                                                {dispid::Evt_Tim_ratePeriod, 10000},
                                                {dispid::Evt_Tim_rateGate, 2},
                                                {dispid::Evt_Str_type, 1},
                                                {dispid::Evt_Stp_type, 5},
                                                {dispid::Sel_chan_N, 1},
                                                {dispid::Sel_chan_start, 0},
                                                {dispid::Sel_chan_startGainCode, 4},
                                                {dispid::Sel_buf_N, 1},
                                                {dispid::Sel_buf_samples, 100},
                                                {dispid::Sel_buf_notify, 1},
                                                {dispid::Sel_chan_format, 0}};
    static const std::vector<Write> kStop = {{dispid::Req_op, 1}};
    // The requests come in any order and the properties keep their values between them, so a read
    // or a stop may well run before any initialisation.
    const std::vector<Write>* kRequests[] = {&kInit, &kRead, &kAcquire, &kStop};
    const std::vector<Write>& writes = *kRequests[in_.Pick(4)];
    // An index into the chosen list. With the read request, 2 replaces the value of Req_mode; an
    // index past the end, such as 200, leaves the request as the program writes it.
    const std::uint8_t changed = in_.Byte();
    const LONG other = in_.Byte() < 128 ? static_cast<LONG>(in_.Byte()) : in_.I32();
    if (&writes == &kInit) {
      com::unique_variant name;
      *name.get() = com::MakeVariantBstr(u"qmb6080s");
      PutValue(dispid::Req_DLL_name, *name.get());
    }
    for (std::size_t i = 0; i < writes.size(); ++i) {
      // Every id in the lists above must be in the contract, as the pointer is used unchecked. The
      // declared type decides how the value is passed, and a VT_I2 keeps only the low 16 bits.
      const MemberInfo* property = FindDispatchMember(writes[i].id);
      const LONG value = i == changed ? other : writes[i].value;
      PutValue(writes[i].id,
               property->type == VT_I2 ? com::MakeVariantI2(static_cast<SHORT>(value)) : com::MakeVariantI4(value));
    }
    Method(dispid::Refresh, {});
  }

  void Query() {
    static const IID kIids[] = {IUnknown::iid,
                                IDispatch::iid,
                                quorvane::DIID_IQuorvaneSR,
                                IPersistStreamInit::iid,
                                IPersist::iid,
                                IConnectionPointContainer::iid,
                                quorvane::DIID_IQuorvaneSREvents,
                                IStream::iid,
                                IClassFactory::iid};
    // Some of these the control need not offer; either answer passes as long as the HRESULT and
    // the pointer tell the same story.
    const IID& iid = kIids[in_.Pick(std::size(kIids))];
    void* object = nullptr;
    const HRESULT hr = control_->QueryInterface(iid, &object);
    Require(SUCCEEDED(hr) == (object != nullptr), "QueryInterface's answer and pointer disagree");
    // Every COM interface begins with IUnknown, so the reference can be released without knowing
    // which one was asked for.
    if (object) static_cast<IUnknown*>(object)->Release();
  }

  // Shared by reference with everything the session does, so operations inside an event take their
  // bytes from where the outer step stopped.
  ByteReader& in_;
  Probe* probe_;
  com::ComPtr<IDispatch> control_;
  com::ComPtr<Sink> sink_;
  com::ComPtr<IConnectionPoint> point_;
  // Zero means unconnected; point_ is set exactly while this is not zero.
  DWORD cookie_ = 0;
  bool inCall_ = false;
  int events_ = 0;
};

HRESULT Sink::Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  // The flags must be DISPATCH_METHOD alone, and params is checked here because InsideEvent takes
  // it by reference.
  Require(member == dispid::OnBufferFilled && riid == GUID_NULL && flags == DISPATCH_METHOD && params,
          "an event other than OnBufferFilled as the control raises it");
  if (session_) session_->InsideEvent(*params);
  return S_OK;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartApartment(manualClock);
  // Made and dropped at once, so a control that cannot be created fails before the first input.
  // Anything its first creation leaves alive is already in the count each input starts from.
  fuzz::CreateControl<IDispatch>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The baseline is taken before the probe exists and compared after it has gone, so the harness's
  // own objects cancel out.
  const long liveBefore = com::LiveObjectCount();
  {
    com::ComPtr<Probe> probe = Probe::Make();
    {
      ByteReader in(data, size);
      Session session(in, probe.get());
      session.Run();
    }
    com::Apartment* apartment = com::Apartment::Current();
    // The session, with its control and sink, is gone by now. Work still pending gets its chance
    // to run before the timers and references are judged.
    apartment->RunPending();
    Require(!apartment->NextDue().has_value(), "a timer outlives the control that started it");
    // Only the local pointer should still hold the probe. More than 1 means that the control kept
    // a reference, less that it released one it did not own.
    Require(probe->References() == 1, "the control kept or dropped references to an object it was given");
  }
  Require(com::LiveObjectCount() == liveBefore, "objects outlive the input");
  return 0;
}
