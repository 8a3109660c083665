// SPDX-License-Identifier: MIT
#pragma once
// A stand-in for the service-request control that records every call made on
// it. Registered in-process under the control's class identifier, it is what
// the window creates in handler and window tests. All its objects write into
// one sequence, numbered by object in creation order (the window creates
// SR_DI first, SR_AI second). Properties keep what is written to them; the
// results, the conversions and the buffer copy are scripted per object; any
// dispatch call can be made to fail.
//
// Apartment-threaded like the real control: use it from the thread that
// registered it.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "platform/com/Interfaces.h"
#include "platform/com/Variant.h"

namespace recording {

// A null BSTR, which is how an empty text travels; kept apart from u"".
struct NullText {
  friend bool operator==(NullText, NullText) { return true; }
};

// A VARIANT passed by reference (VT_VARIANT|VT_BYREF): where it lives and,
// when it held an array, the array's element type, bounds and elements.
struct VariantRef {
  const VARIANT* address = nullptr;
  VARTYPE vt = VT_EMPTY;  // the referenced variant's type
  LONG lower = 0, upper = -1;
  std::vector<double> elements;
};

// What an argument or a property carried, copied out of its VARIANT.
using Value = std::variant<std::monostate, long long, double, std::u16string, NullText, VariantRef>;

struct Arg {
  VARTYPE vt = VT_EMPTY;  // as passed, VT_BYREF included
  Value value;
};

enum class Kind {
  Create,
  Load,  // IPersistStreamInit::Load; bytes hold the block
  InitNew,
  Advise,  // cookie in dispid
  Unadvise,
  Invoke,   // IDispatch::Invoke
  Raise,    // an event sent to the sinks; dispid and args as sent
  Release,  // the object's last reference went
};

struct Call {
  int seq = 0;       // position in the whole sequence, from 1
  int ordinal = 0;   // Invoke only: position among the Invokes, from 1
  int instance = 0;  // object in creation order, from 1
  Kind kind = Kind::Invoke;
  DISPID dispid = 0;
  WORD flags = 0;
  std::vector<Arg> args;  // first argument first
  std::vector<DISPID> named;
  std::vector<std::byte> bytes;
  HRESULT hr = S_OK;  // what the call returned
};

// How a chosen call fails: a plain HRESULT, or DISP_E_EXCEPTION with an
// EXCEPINFO whose description (and scode) the caller sees.
struct Failure {
  HRESULT hr = E_FAIL;
  std::string description;  // set only for DISP_E_EXCEPTION
  SCODE scode = 0;

  static Failure Code(HRESULT hr) { return {hr, {}, 0}; }
  static Failure Exception(std::string description, SCODE scode = E_FAIL) {
    return {DISP_E_EXCEPTION, std::move(description), scode};
  }
};
inline constexpr const char* kExceptionSource = "RecordingControl";

// Res_result of a task that ended early: it failed (OnCriticalError), or it
// lost samples (OnDataLost).
inline constexpr LONG kTaskFailed = 12;
inline constexpr LONG kSamplesLost = 13;

// What CopyBufferToArray does with the caller's array.
struct CopyScript {
  enum class Mode { Fill, WriteNothing, Replace };
  Mode mode = Mode::Fill;
  std::vector<float> values;  // Fill: written to the first elements, by index
  // Replace: given the caller's variant to change as it likes.
  std::function<void(VARIANT& target)> replace;
  LONG result = 0;
};

class RecordingObject;

// The script and the state of one object, by creation order. A slot can be
// set up before its object exists, so that a window's controls start as the
// test wants them.
class Instance {
 public:
  explicit Instance(int number) : number_(number) {}
  int Number() const noexcept { return number_; }

  // Property values as the object holds them; unset ones read as zero or a
  // null text of their declared type.
  void Set(DISPID id, Value value);
  Value Get(DISPID id) const;
  bool Has(DISPID id) const { return properties_.count(id) != 0; }

  // Runs inside Refresh, after it is recorded: a test sets results here.
  std::function<void(Instance&)> onRefresh;
  SHORT gainCode = 4;
  LONG ticks = 10000;
  CopyScript copy;

  // Refusals at the object's start.
  bool refusePersist = false;  // QueryInterface(IPersistStreamInit) fails
  HRESULT loadResult = S_OK;
  HRESULT adviseResult = S_OK;

  bool Alive() const noexcept { return object_ != nullptr; }
  int SinkCount() const;
  // Raises an event to every advised sink now, args first-first as VT_I2
  // values passed by reference, as the control sends them; returns the first
  // failed HRESULT of a sink, or S_OK. Nothing happens once the object is gone.
  HRESULT RaiseBufferFilled(SHORT task, SHORT device, SHORT subsystem, SHORT mode, SHORT bufIndex);
  // The same, queued to the apartment, so it arrives after the current call;
  // dropped if the object has gone by then.
  void PostBufferFilled(SHORT task, SHORT device, SHORT subsystem, SHORT mode, SHORT bufIndex);
  // A task that ended early, as the control ends it: Res_result and Message
  // set to the end (kTaskFailed or kSamplesLost, and message), then the
  // event raised to every advised sink, the 16-bit arguments as VT_I2 and
  // the 32-bit ones as VT_I4, each by reference. Nothing happens once the
  // object is gone; the Post forms queue it as PostBufferFilled does.
  HRESULT RaiseCriticalError(SHORT task, SHORT device, SHORT subsystem, SHORT mode, const std::u16string& message);
  HRESULT RaiseDataLost(SHORT task, SHORT device, SHORT subsystem, SHORT mode, LONG bufIndex, LONG bufElement,
                        const std::u16string& message);
  void PostCriticalError(SHORT task, SHORT device, SHORT subsystem, SHORT mode, std::u16string message);
  void PostDataLost(SHORT task, SHORT device, SHORT subsystem, SHORT mode, LONG bufIndex, LONG bufElement,
                    std::u16string message);
  // Any event with arguments exactly as given (first-first; the sink sees them
  // last-first), for checking what a host does with odd ones.
  HRESULT RaiseEvent(DISPID id, std::vector<VARIANT> args);

 private:
  friend class RecordingObject;
  // Runs raise on this slot from the apartment, after the current call.
  void Post(std::function<void(Instance&)> raise) const;
  // Res_result and Message as the control leaves them at a task's end.
  void EndTask(LONG result, const std::u16string& message);

  int number_;
  std::map<DISPID, Value> properties_;
  RecordingObject* object_ = nullptr;
};

// The one recorder of the process. Registration resets it.
class Recorder {
 public:
  static Recorder& Get();

  // The slot of the n-th object (from 1), made on first use.
  Instance& GetInstance(int n);
  int InstanceCount() const noexcept { return created_; }

  const std::vector<Call>& Calls() const noexcept { return calls_; }
  std::vector<Call> Invokes() const;
  // Marks: the Invokes recorded after a point, for checking one handler's calls.
  std::size_t Mark() const noexcept { return calls_.size(); }
  std::vector<Call> InvokesSince(std::size_t mark) const;
  int InvokeCount() const noexcept { return invokes_; }

  // Fails the Invoke with that ordinal (from 1, counting every Invoke made).
  void FailInvoke(int ordinal, Failure failure);
  // Fails the occurrence-th Invoke (from 1, counted from now) on that object
  // with that DISPID and flags.
  void FailMatching(int instance, DISPID id, WORD flags, int occurrence, Failure failure);
  void ClearFailures();

  void Reset();

  // Used by the objects.
  int NoteCreated();
  std::shared_ptr<Instance> Slot(int n);
  const Call& Record(Call call);  // numbers it
  void SetResult(int seq, HRESULT hr);
  std::optional<Failure> TakeFailure(const Call& invoke);

 private:
  struct Match {
    int instance;
    DISPID id;
    WORD flags;
    int remaining;
    Failure failure;
  };
  std::vector<Call> calls_;
  std::map<int, std::shared_ptr<Instance>> instances_;
  std::map<int, Failure> byOrdinal_;
  std::vector<Match> byMatch_;
  int created_ = 0;
  int invokes_ = 0;
};

// Registers the recording control under the control's class identifier for
// the life of this object, in a COM apartment of its own count, with a fresh
// recorder.
class Registration {
 public:
  Registration();
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  Recorder& GetRecorder() const { return Recorder::Get(); }

 private:
  DWORD cookie_ = 0;
  bool comInitialised_ = false;
};

// Readable forms, for failure messages.
std::string Describe(const Value& value);
std::string Describe(const Call& call);
std::string DescribeVartype(VARTYPE vt);
std::string DescribeAll(const std::vector<Call>& calls);

}  // namespace recording
