// SPDX-License-Identifier: MIT
#include "srcontrol/ServiceRequestControl.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "boards/Boards.h"
#include "control/QuorvaneSRIds.h"
#include "platform/com/SafeArray.h"
#include "srcontrol/ReadableText.h"

namespace quorvane::sr {
namespace {

using std::to_string;

// Goes into EXCEPINFO's bstrSource, so a script or Basic client sees this name as the origin of
// the error.
constexpr std::u16string_view kSource = u"QuorvaneSR";

// Counts constructions and never goes down, so a number is not reused after its control is
// released. Atomic because controls may be created on several threads.
std::atomic<long> g_objectsCreated{0};

// std::to_chars without a precision gives the shortest text that reads back as the same float and
// ignores the locale: 0.1f becomes "0.1", not "0.100000001". 32 characters are more than any float
// needs, so the error code is not examined.
std::string FloatText(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Answers a method's bad argument value as COM does: DISP_E_EXCEPTION with
// the reason in the EXCEPINFO.
HRESULT Refuse(EXCEPINFO* info, std::string description, std::string& traced) {
  // A caller may pass no EXCEPINFO. It then gets the bare DISP_E_EXCEPTION, while the reason still
  // reaches the trace through traced.
  if (info) {
    *info = EXCEPINFO{};
    info->scode = E_INVALIDARG;
    // Ownership of both strings passes to the caller, who frees them as COM's rules for EXCEPINFO
    // ask.
    info->bstrSource = com::MakeBstr(kSource).release();
    info->bstrDescription = com::MakeBstrFromUtf8(description).release();
  }
  // Has to follow the BSTR made from description above, since the move empties it.
  traced = std::move(description);
  return DISP_E_EXCEPTION;
}

// Gains 1, 2, 4, 8 are the unipolar ranges (codes 0-3); -1, -2, -4, -8 the
// bipolar ranges of the same gains (codes 4-7).
std::optional<SHORT> GainToCode(float gain) noexcept {
  constexpr float kGains[] = {1, 2, 4, 8};
  for (SHORT i = 0; i < 4; ++i) {
    // Exact comparison is enough, as these small whole numbers are exact in single precision. A
    // gain of 4 matches at i = 2 and gives code 2; -4 gives 2 + 4 = 6. Zero, NaN and anything
    // between the steps match nothing and end in nullopt.
    if (gain == kGains[i]) return i;
    if (gain == -kGains[i]) return static_cast<SHORT>(i + 4);
  }
  return std::nullopt;
}

const char* TraceKind(WORD flags) {
  // The put flags are tested first and the method flag before the get, because clients may combine
  // flags: DISPATCH_METHOD | DISPATCH_PROPERTYGET, which Basic clients send when syntax does not
  // tell the two apart, is traced as "call".
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return "put";
  if (flags & DISPATCH_METHOD) return "call";
  return "get";
}

}  // namespace

// The initialiser of trace_ reads settings_ and number_, so both must be declared before it in the
// class; members are initialised in declaration order, whatever the order written here. events_
// gets a plain pointer to this control, not a counted one, which is why the destructor detaches
// it.
ServiceRequestControl::ServiceRequestControl()
    : number_(++g_objectsCreated),
      settings_(Settings::Read()),
      trace_(settings_.tracePath.empty() ? nullptr : RequestTrace::Open(settings_.tracePath.c_str(), number_)),
      events_(com::ConnectionPoint::Make(static_cast<IConnectionPointContainer*>(this), DIID_IQuorvaneSREvents)) {
  // Everything below only gathers and writes the "create" line, so an untraced control is complete
  // at this point.
  if (!Tracing()) return;
  std::vector<SHORT> devices;
  std::vector<std::string> boards;
  for (const auto& [device, entry] : settings_.devices.entries()) {
    devices.push_back(device);
    boards.push_back(entry.Text());
  }
  TraceLine line = trace_->Line("create");
  line.Field("clsid", com::FormatGuid(CLSID_QuorvaneSR))
      .Integers("devices", devices)
      .Field("di", static_cast<long long>(settings_.digitalInput));
  // Only where something is not the simulated board's default, so the
  // usual line stays as it was.
  if (boards != std::vector<std::string>(boards.size(), "simulated")) line.Texts("boards", boards);
  if (!settings_.file.empty()) line.Field("settings", std::string_view(settings_.file));
  if (const std::vector<std::string> problems = settings_.Problems(); !problems.empty())
    line.Texts("problems", problems);
  trace_->Write(line);
}

ServiceRequestControl::~ServiceRequestControl() {
  // Comes before CloseBoards because it writes the "stop" line for a task still running;
  // CloseBoards would drop the task without one.
  DropTask("release");
  CloseBoards("release");
  // A client that got the connection point from FindConnectionPoint holds its own reference, so
  // the point can outlive the control it was given a pointer to.
  events_->Detach();
  if (Tracing()) trace_->Write(trace_->Line("destroy"));
}

HRESULT ServiceRequestControl::QueryInterface(REFIID riid, void** object) {
  // The control's own dispinterface adds no vtable entries to IDispatch, so the IDispatch pointer
  // answers for it. Other interfaces, and a null object pointer, are left to the base class.
  if (object && riid == DIID_IQuorvaneSR) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  return Object::QueryInterface(riid, object);
}

// --- IDispatch ---------------------------------------------------------------

HRESULT ServiceRequestControl::GetTypeInfoCount(UINT* count) {
  // A count of 0 tells clients that there is no type information to ask for, so they find members
  // by name through GetIDsOfNames.
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT ServiceRequestControl::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (count > 0 && (!names || !ids)) return E_INVALIDARG;
  HRESULT hr = S_OK;
  // Runs on after an unknown name so that each slot of ids is filled. With a known member and one
  // argument name, ids becomes {its id, DISPID_UNKNOWN} and the call returns DISP_E_UNKNOWNNAME.
  for (UINT i = 0; i < count; ++i) {
    // Only the member's own name (the first) is known; its arguments have none.
    const Member* member = i == 0 && names[0] ? FindMember(std::u16string_view(names[0])) : nullptr;
    ids[i] = member ? member->id : DISPID_UNKNOWN;
    if (!member) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT ServiceRequestControl::Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                      EXCEPINFO* excepInfo, UINT* argErr) {
  // The whole call runs inside GuardComBorder, because a C++ exception must not cross a COM
  // interface. The chain of checks stops at the first failure, and its order matters: params and
  // known are dereferenced only once both are known not to be null.
  return com::GuardComBorder([&] {
    const Member* known = FindMember(member);
    // The result is collected here and not in the caller's VARIANT, so the trace can show it even
    // when the caller passed no result pointer.
    com::unique_variant out;
    CallRecord record;
    Invocation::Access access{};
    HRESULT hr;
    if (riid != GUID_NULL)
      hr = DISP_E_UNKNOWNINTERFACE;
    else if (!params)
      hr = E_INVALIDARG;
    else if (!known)
      hr = DISP_E_MEMBERNOTFOUND;
    else if (SUCCEEDED(hr = Invocation::Check(*known, flags, *params, &access)))
      hr = Dispatch(*known, access, *params, out.get(), excepInfo, argErr, record);
    // Traced before the result is handed over, since release gives the value away. Calls that
    // failed a check are traced too, which is why known and params may be null there.
    if (Tracing()) TraceInvoke(member, known, flags, params, *out.get(), hr, record);
    // Done on failure as well, so the caller's VARIANT is overwritten either way. Its former
    // content is not cleared first: by IDispatch's rules it is purely an output.
    if (result) *result = out.release();
    return hr;
  });
}

HRESULT ServiceRequestControl::Dispatch(const Member& member, Invocation::Access access, const DISPPARAMS& params,
                                        VARIANT* out, EXCEPINFO* excepInfo, UINT* argErr, CallRecord& record) {
  switch (access) {
    case Invocation::Access::Get: return properties_.Get(member, out);
    case Invocation::Access::Put: {
      const HRESULT hr = Put(member, params.rgvarg[0]);
      // A put has one argument, the new value at rgvarg[0], so a failure can only concern index 0.
      if (FAILED(hr) && argErr) *argErr = 0;
      return hr;
    }
    case Invocation::Access::Call: return Call(member, Invocation(params), out, excepInfo, argErr, record);
  }
  // Reached only with an access value that none of the cases names.
  return E_UNEXPECTED;
}

// Req_DLL_name is the one property whose change has a side effect. Storing the same name again
// leaves a running task and the open boards alone, and so does a put that fails.
HRESULT ServiceRequestControl::Put(const Member& property, const VARIANT& value) {
  if (property.id != dispid::Req_DLL_name) return properties_.Put(property, value);
  // A copy, because the put below replaces the text it is compared with.
  const std::u16string before(properties_.Text(property.id));
  const HRESULT hr = properties_.Put(property, value);
  // Another driver name, or none, unloads the driver that ran the task.
  if (SUCCEEDED(hr) && properties_.Text(property.id) != before) {
    DropTask("unload");
    CloseBoards("unload");
  }
  return hr;
}

// Failures reach the client in two ways. Refresh and CopyBufferToArray return S_OK for a request
// that could not be carried out and leave the reason in Res_result and Message. The two Convert
// methods raise an exception through Refuse and leave those properties as they were.
HRESULT ServiceRequestControl::Call(const Member& method, const Invocation& args, VARIANT* out, EXCEPINFO* excepInfo,
                                    UINT* argErr, CallRecord& record) {
  switch (method.id) {
    case dispid::Refresh: SetOutcome(Carry(Request::From(properties_)), record); return S_OK;
    case dispid::ConvertGainToCode: return ConvertGainToCode(args, out, excepInfo, argErr, record);
    case dispid::ConvertPeriodToTicks: return ConvertPeriodToTicks(args, out, excepInfo, argErr, record);
    case dispid::CopyBufferToArray: return CopyBufferToArray(args, out, argErr, record);
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

// Kept apart from SetOutcome because DataLost and CriticalError report outside any Invoke and so
// have no CallRecord to mark.
void ServiceRequestControl::StoreOutcome(const Outcome& outcome) {
  properties_.SetInteger(dispid::Res_result, static_cast<LONG>(outcome.code));
  // A board's message may carry a device file's bytes, which need not be
  // UTF-8: shown as the trace shows them, not as U+FFFD.
  properties_.SetText(dispid::Message, com::FromUtf8(ReadableUtf8(outcome.message)));
}

void ServiceRequestControl::SetOutcome(const Outcome& outcome, CallRecord& record) {
  StoreOutcome(outcome);
  // Tells TraceInvoke to add the result and message to the call's line; other calls did not change
  // them.
  record.outcome = true;
}

HRESULT ServiceRequestControl::ConvertGainToCode(const Invocation& args, VARIANT* out, EXCEPINFO* excepInfo,
                                                 UINT* argErr, CallRecord& record) {
  FLOAT gain = 0;
  if (const HRESULT hr = args.Single(0, &gain, argErr); FAILED(hr)) return hr;
  const auto code = GainToCode(gain);
  // Tested with operator! on the optional, not on the number in it: code 0, for gain 1, is a valid
  // answer.
  if (!code)
    return Refuse(
        excepInfo,
        "The board has no gain of " + FloatText(gain) + ": its gains are 1, 2, 4 and 8, negative for the bipolar range",
        record.error);
  *out = com::MakeVariantI2(*code);
  return S_OK;
}

HRESULT ServiceRequestControl::ConvertPeriodToTicks(const Invocation& args, VARIANT* out, EXCEPINFO* excepInfo,
                                                    UINT* argErr, CallRecord& record) {
  SHORT channel = 0;
  FLOAT period = 0;
  if (const HRESULT hr = args.Short(0, &channel, argErr); FAILED(hr)) return hr;
  if (const HRESULT hr = args.Single(1, &period, argErr); FAILED(hr)) return hr;
  if (channel != kClockChannel)
    return Refuse(excepInfo, "Clock channel " + to_string(channel) + " is unknown: the board's clock is channel 253",
                  record.error);
  // Tested before any arithmetic: NaN would pass the two range checks on ticks, as each comparison
  // with it is false, and would reach the cast to LONG.
  if (!std::isfinite(period) || period <= 0)
    return Refuse(excepInfo, "A period must be a positive number of seconds, not " + FloatText(period), record.error);
  // Single precision holds 0.01 as slightly less; the nearest tick is meant.
  const double ticks = std::round(static_cast<double>(period) * kClockHz);
  // The test comes after rounding, so 0.6 microseconds counts as 1 tick and is accepted, while 0.4
  // microseconds rounds to 0 and is refused.
  if (ticks < 1)
    return Refuse(excepInfo, "A period of " + FloatText(period) + " s is less than one tick of the 1 MHz clock",
                  record.error);
  // Protects the cast below, which is undefined for a value outside LONG. At 1 MHz the limit of
  // 2147483647 ticks is a little under 36 minutes.
  if (ticks > std::numeric_limits<LONG>::max())
    return Refuse(excepInfo, "A period of " + FloatText(period) + " s is too long for the 1 MHz clock", record.error);
  *out = com::MakeVariantI4(static_cast<LONG>(ticks));
  return S_OK;
}

// An argument that cannot be read as its type fails the call itself, with argErr set by the
// reader. A readable argument with an unusable value makes the call succeed and return a result
// code, which is also stored in Res_result with its message.
HRESULT ServiceRequestControl::CopyBufferToArray(const Invocation& args, VARIANT* out, UINT* argErr,
                                                 CallRecord& record) {
  SHORT bufIndex = 0;
  LONG first = 0, last = 0, type = 0;
  SAFEARRAY* array = nullptr;
  FLOAT scale = 0, offset = 0;
  // Each reader runs only if the ones before it succeeded, so hr and argErr describe the first bad
  // argument.
  HRESULT hr = args.Short(0, &bufIndex, argErr);
  if (SUCCEEDED(hr)) hr = args.Long(1, &first, argErr);
  if (SUCCEEDED(hr)) hr = args.Long(2, &last, argErr);
  if (SUCCEEDED(hr)) hr = args.Array(3, &array, argErr);
  if (SUCCEEDED(hr)) hr = args.Long(4, &type, argErr);
  if (SUCCEEDED(hr)) hr = args.Single(5, &scale, argErr);
  if (SUCCEEDED(hr)) hr = args.Single(6, &offset, argErr);
  if (FAILED(hr)) return hr;

  // A lambda so that each check can return its own outcome while all of them end in the same
  // SetOutcome and return value below. The first check that fails decides the message.
  const auto check = [&]() -> Outcome {
    if (properties_.Text(dispid::Req_DLL_name).empty()) return DriverNotLoaded();
    if (bufIndex != 0)
      return {Result::NoSuchBuffer, "Buffer " + to_string(bufIndex) + " does not exist: a task fills buffer 0"};
    // Needs a task that has finished filling. The reason given is a running task first, then how
    // the last task ended, and otherwise that none has filled the buffer.
    if (!task_ || task_->state() != Task::State::Filled) {
      std::string why = "no task has filled it";
      if (TaskRunning())
        why = "AI task " + to_string(taskNumber_) + " is still running";
      else if (!taskEnding_.empty())
        why = taskEnding_;
      return {Result::NoSamples, "Buffer 0 holds no samples: " + why};
    }
    if (type != VT_R4)
      return {Result::BadArray, "Array type " + to_string(type) + " is not supported: the samples are singles (4)"};
    VARTYPE elements = VT_EMPTY;
    // The null test has to stand first, as the other two look into the array. With exactly one
    // dimension established, the bounds of dimension 1 below describe the whole array.
    if (!array || FAILED(SafeArrayGetVartype(array, &elements)) || SafeArrayGetDim(array) != 1)
      return {Result::BadArray, "No one-dimensional array was given"};
    if (elements != VT_R4)
      return {Result::BadArray, "The array holds type " + to_string(elements) + ", not singles (4)"};
    LONG low = 0, high = 0;
    SafeArrayGetLBound(array, 1, &low);
    SafeArrayGetUBound(array, 1, &high);
    // Keeps the copy inside the array's memory: once passed, the offset from the lower bound is
    // not negative and at least one element is wanted. The bounds need not start at 0, so both
    // ends are compared with the array's own.
    if (first > last || first < low || last > high)
      return {Result::BadElements, "Elements " + to_string(first) + " to " + to_string(last) +
                                       " do not lie inside the array's bounds " + to_string(low) + " to " +
                                       to_string(high)};
    if (scale != 0 || offset != 0)
      return {Result::BadScaling, "Scaling " + FloatText(scale) + ", " + FloatText(offset) +
                                      " is not supported: pass 0.0 and 0.0 for volts"};

    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return {Result::BadArray, "The array cannot be written"};
    // Indices in 64 bits: an array may start at LONG_MIN or end at LONG_MAX.
    const std::int64_t firstElement = std::int64_t{first} - low;
    // Both ends are included, hence the 1. For an array with bounds 1 to 100 and elements 11 to
    // 20, firstElement is 10 and wanted is 10.
    const auto wanted = static_cast<std::size_t>(std::int64_t{last} - first + 1);
    // The data pointer refers to the element at the lower bound, not at index 0, which is why
    // firstElement has the lower bound subtracted.
    float* element = static_cast<float*>(data) + firstElement;
    const std::size_t copied = task_->CopyVolts(std::span(element, wanted));
    SafeArrayUnaccessData(array);
    // Reports the count CopyVolts returned rather than the one asked for: 8 samples from element
    // 11 on are reported as elements 11 to 18.
    return Outcome::Success(to_string(copied) + " samples of buffer 0 copied to elements " + to_string(first) + " to " +
                            to_string(std::int64_t{first} + static_cast<std::int64_t>(copied) - 1));
  };
  const Outcome outcome = check();
  SetOutcome(outcome, record);
  *out = com::MakeVariantI4(static_cast<LONG>(outcome.code));
  return S_OK;
}

// --- Requests ----------------------------------------------------------------

Outcome ServiceRequestControl::Carry(const Request& request) {
  using Kind = Request::Kind;
  const Kind kind = request.kind();
  // Stop is answered before the driver and device checks, so a program can tidy up even when its
  // driver name or device number would be refused.
  if (kind == Kind::Stop) return StopTask(request.subsystem);
  if (kind == Kind::Unsupported) return request.Unsupported();
  if (auto failure = request.CheckDriver()) return *failure;
  // Comes before any of the requests below, since they lead to OpenBoard, which relies on the
  // device being found in the settings.
  if (auto failure = request.CheckDevice(settings_)) return *failure;
  switch (kind) {
    case Kind::Initialise: return Initialise(request);
    case Kind::DigitalRead: return ReadDigital(request);
    case Kind::PacedStart: return StartTask(request);
    default: return request.Unsupported();
  }
}

// Returns the board already open for the device, or makes and opens one. On failure it returns
// null and fills *failure. The pointer is owned by boards_ and stays valid until CloseBoards, so
// it must not be kept beyond the request.
Board* ServiceRequestControl::OpenBoard(SHORT device, Outcome* failure) {
  if (const auto it = boards_.find(device); it != boards_.end()) return it->second.board.get();
  // Find's answer is dereferenced without a test, so a device must have passed Carry's CheckDevice
  // before it gets here.
  std::unique_ptr<Board> board = MakeBoard(device, *settings_.devices.Find(device), settings_);
  Outcome opened = board->Open();
  // A board that failed to open is destroyed here and not entered in boards_, so the next request
  // for the device tries again from the start.
  if (!opened.ok()) {
    *failure = std::move(opened);
    return nullptr;
  }
  if (Tracing() && board->Traced()) {
    TraceLine line = trace_->Line("board");
    line.Field("what", "open").Field("device", 1LL * device);
    board->Describe(line);
    trace_->Write(line);
  }
  // Taken before the move into the map, after which board is null.
  Board* raw = board.get();
  boards_.emplace(device, OpenedBoard{std::move(board), std::move(opened.message)});
  return raw;
}

Outcome ServiceRequestControl::Initialise(const Request& request) {
  if (TaskRunning()) return Busy();
  Outcome failure;
  if (!OpenBoard(request.device, &failure)) return failure;
  // The message from when the board was opened, kept in boards_, so initialising an open board
  // again gives the same description without reopening it. The entry exists, as OpenBoard has just
  // succeeded.
  const std::string& description = boards_.at(request.device).description;
  return Outcome::Success("Board " + to_string(request.device) + " initialized" +
                          (description.empty() ? "" : ": " + description));
}

// Has no Busy test, unlike Initialise and StartTask, so a digital read is let through while a
// paced task runs.
Outcome ServiceRequestControl::ReadDigital(const Request& request) {
  if (auto failure = request.CheckDigitalRead()) return *failure;
  Outcome failure;
  Board* board = OpenBoard(request.device, &failure);
  if (!board) return failure;
  BYTE value = 0;
  if (Outcome read = board->ReadDigital(&value); !read.ok()) return read;
  // Set only after a good read; a failed one leaves the previous value in the property.
  properties_.SetInteger(dispid::Res_Sta_ioValue, value);
  return Outcome::Success("DI port 0 read: " + to_string(value));
}

Outcome ServiceRequestControl::StartTask(const Request& request) {
  if (TaskRunning()) return Busy();
  Outcome failure;
  Board* board = OpenBoard(request.device, &failure);
  if (!board) return failure;
  // The limits belong to the board, so it has to be open before the request can be checked. If the
  // check fails the board stays open, and the previous task and its samples are untouched.
  if (auto failed = request.CheckPacedTask(board->Limits())) return *failed;
  com::Apartment* apartment = com::Apartment::Current();
  if (!apartment) return {Result::NoApartment, "A paced task needs COM initialised on this thread"};

  // From here on the previous task's samples are gone, even if the new task then fails to start.
  task_.reset();
  taskEnding_.clear();
  // Task numbers run from 1 to 32767 and then start again at 1, because the events pass them as
  // VT_I2.
  const SHORT number = taskNumber_ == std::numeric_limits<SHORT>::max() ? 1 : taskNumber_ + 1;
  const TaskSetup setup = request.PacedSetup();
  std::unique_ptr<Task> task;
  // The control passes itself to be told of the task's end through Filled, DataLost and
  // CriticalError. The number, setup and task are stored only after a good start, so a failed one
  // uses up no number.
  if (Outcome started = board->Start(*apartment, number, setup, *this, &task); !started.ok()) return started;
  taskNumber_ = number;
  taskSetup_ = setup;
  task_ = std::move(task);
  if (Tracing()) TraceTask("start");
  return Outcome::Success("AI task " + to_string(number) + " started: " + to_string(setup.samples) +
                          " samples of channel " + to_string(setup.channel) + " every " + to_string(setup.periodTicks) +
                          " ticks");
}

Outcome ServiceRequestControl::StopTask(LONG subsystem) {
  // Stopping what is not running succeeds: it is how a program tidies up.
  if (subsystem == code::SubsystemDigitalInput || !TaskRunning()) return Outcome::Success("No task running");
  task_->Stop();
  // Remembered because CloseBoards below destroys the task; a later CopyBufferToArray gives this
  // text as the reason there are no samples.
  taskEnding_ = "AI task " + to_string(taskNumber_) + " was stopped";
  if (Tracing()) TraceTask("stop", "request");
  // A stopped device is closed as well; the next request opens it again.
  CloseBoards("stop");
  return Outcome::Success("AI task " + to_string(taskNumber_) + " stopped");
}

bool ServiceRequestControl::TaskRunning() const noexcept { return task_ && task_->state() == Task::State::Running; }

void ServiceRequestControl::DropTask(const char* why) {
  // Must precede the reset, since TaskRunning asks the task. A task that is no longer running is
  // dropped without a line.
  if (Tracing() && TaskRunning()) TraceTask("stop", why);
  task_.reset();
}

void ServiceRequestControl::CloseBoards(const char* why) {
  // The task was started by one of these boards, so it goes before any of them is destroyed.
  task_.reset();
  for (auto& [device, opened] : boards_) {
    // Asked before the reset, as the board is gone by the time its "close" line is written.
    const bool traced = opened.board->Traced();
    opened.board.reset();
    if (Tracing() && traced)
      trace_->Write(trace_->Line("board").Field("what", "close").Field("device", 1LL * device).Field("why", why));
  }
  boards_.clear();
}

// Leaves task_ in place, unlike CriticalError, because CopyBufferToArray takes the samples from
// it. Res_result and Message are not changed either.
void ServiceRequestControl::Filled() {
  // A sink may release the last reference to the control during the event.
  com::ComPtr<ServiceRequestControl> self(this);
  if (Tracing()) TraceTask("end");
  // Listed first argument first; Raise turns the order round for DISPPARAMS.
  const EventArgument args[] = {{VT_I2, taskNumber_},
                                {VT_I2, taskSetup_.device},
                                {VT_I2, code::SubsystemAnalogInput},
                                {VT_I2, code::ModePaced},
                                {VT_I2, 0}};
  Raise(dispid::OnBufferFilled, "OnBufferFilled", args);
}

void ServiceRequestControl::DataLost(LONG bufElement, std::string message) {
  com::ComPtr<ServiceRequestControl> self(this);
  // The handler of the event reads what happened where every request's
  // outcome is read.
  taskEnding_ = "AI task " + to_string(taskNumber_) + " lost samples";
  StoreOutcome({Result::SamplesLost, taskEnding_ + ": " + message});
  if (Tracing()) {
    TraceLine line = trace_->Line("task");
    line.Field("what", "lost")
        .Field("task", 1LL * taskNumber_)
        .Field("element", 1LL * bufElement)
        .Field("message", std::string_view(message));
    trace_->Write(line);
  }
  const EventArgument args[] = {
      {VT_I2, taskNumber_}, {VT_I2, taskSetup_.device}, {VT_I2, code::SubsystemAnalogInput}, {VT_I2, code::ModePaced},
      {VT_I4, 0},           {VT_I4, bufElement}};
  Raise(dispid::OnDataLost, "OnDataLost", args);
}

void ServiceRequestControl::CriticalError(std::string message) {
  com::ComPtr<ServiceRequestControl> self(this);
  taskEnding_ = "AI task " + to_string(taskNumber_) + " failed";
  StoreOutcome({Result::DeviceFailed, taskEnding_ + ": " + message});
  if (Tracing()) {
    TraceLine line = trace_->Line("task");
    line.Field("what", "error").Field("task", 1LL * taskNumber_).Field("message", std::string_view(message));
    trace_->Write(line);
  }
  // A device that failed (unplugged, its daemon gone) is closed, so that the
  // next request opens it afresh.
  CloseBoards("error");
  const EventArgument args[] = {
      {VT_I2, taskNumber_}, {VT_I2, taskSetup_.device}, {VT_I2, code::SubsystemAnalogInput}, {VT_I2, code::ModePaced}};
  Raise(dispid::OnCriticalError, "OnCriticalError", args);
}

// Calls each sink in turn; one that returns an error does not keep the event from the rest. The
// members used after a sink returns need the control alive, so callers hold a reference to it
// across this call, as Filled, DataLost and CriticalError do.
void ServiceRequestControl::Raise(DISPID id, const char* name, std::span<const EventArgument> raised) {
  // The size of the fixed arrays below, which OnDataLost with its six arguments fills completely.
  // An event with more arguments needs a larger number here, or count cuts off the last ones.
  constexpr std::size_t kMaxArguments = 6;
  const std::size_t count = std::min(raised.size(), kMaxArguments);
  // Fixed for the whole event: a sink that a handler advises meanwhile is not called for this one.
  const auto sinks = events_->Sinks();
  if (sinks.empty() && Tracing())
    trace_->Write(
        trace_->Line("event").Field("dispid", 1LL * id).Field("name", name).Field("sink", 0LL).Field("taken", false));
  long long number = 0;
  for (const auto& sink : sinks) {
    // Counts skipped sinks too, so the number in the trace is the sink's place in the list as the
    // event began.
    ++number;
    // A sink that an earlier one unadvised gets nothing.
    bool advised = false;
    for (const auto& now : events_->Sinks()) advised |= now.get() == sink.get();
    if (!advised) continue;

    // Fresh values for each sink: a handler may write through its references.
    // Arguments sit last-first in DISPPARAMS.
    SHORT shorts[kMaxArguments] = {};
    LONG longs[kMaxArguments] = {};
    VARIANT args[kMaxArguments];
    const auto bind = [&] {
      for (std::size_t i = 0; i < count; ++i) {
        // With five arguments, args[0] takes raised[4] and args[4] takes raised[0].
        const EventArgument& arg = raised[count - 1 - i];
        VariantInit(&args[i]);
        // The values are passed by reference into shorts and longs, which live until the sink
        // returns. The VARIANTs own nothing, so they need no VariantClear and can simply be
        // initialised again by the second bind.
        args[i].vt = arg.vt | VT_BYREF;
        if (arg.vt == VT_I2) {
          shorts[i] = static_cast<SHORT>(arg.value);
          args[i].piVal = &shorts[i];
        } else {
          longs[i] = arg.value;
          args[i].plVal = &longs[i];
        }
      }
    };
    bind();
    DISPPARAMS params{args, nullptr, static_cast<UINT>(count), 0};
    com::unique_variant result;
    EXCEPINFO info{};
    UINT argErr = 0;
    const HRESULT hr =
        sink->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.get(), &info, &argErr);
    // Frees the strings a failing handler may have put in info, which belong to the caller of
    // Invoke.
    com::ClearExcepInfo(&info);
    if (Tracing()) {
      // Values as raised, not as the handler may have left them.
      bind();
      trace_->Write(trace_->Line("event")
                        .Field("dispid", 1LL * id)
                        .Field("name", name)
                        .Arguments(params)
                        .Field("sink", number)
                        .Field("hr", 1LL * hr)
                        .Field("taken", SUCCEEDED(hr)));
    }
  }
}

// --- Trace -------------------------------------------------------------------

void ServiceRequestControl::TraceInvoke(DISPID member, const Member* known, WORD flags, const DISPPARAMS* params,
                                        const VARIANT& out, HRESULT hr, const CallRecord& record) {
  TraceLine line = trace_->Line(TraceKind(flags));
  // The multiplication by 1LL widens the number to the long long that Field takes. An HRESULT thus
  // appears as a signed decimal: DISP_E_MEMBERNOTFOUND is -2147352573.
  line.Field("dispid", 1LL * member);
  if (known)
    line.Field("name", known->name);
  else
    line.Null("name");
  line.Field("flags", 1LL * flags);
  // Leaves the arguments out when the caller claims some but gives no array, which the trace could
  // not read.
  if (params && (params->cArgs == 0 || params->rgvarg)) line.Arguments(*params);
  line.Field("hr", 1LL * hr);
  if (SUCCEEDED(hr) && out.vt != VT_EMPTY) line.Variant("value", out);
  if (!record.error.empty()) line.Field("error", std::string_view(record.error));
  if (record.outcome)
    line.Field("result", 1LL * properties_.Integer(dispid::Res_result))
        .Field("message", com::ToUtf8(properties_.Text(dispid::Message)));
  trace_->Write(line);
}

void ServiceRequestControl::TraceTask(const char* what, const char* why) {
  TraceLine line = trace_->Line("task");
  line.Field("what", what).Field("task", 1LL * taskNumber_);
  // Compared as text, since == on two char pointers would compare addresses. For "start" the task
  // must already be in task_, as its due time and description are read below.
  if (std::string_view(what) == "start") {
    const TaskSetup& s = taskSetup_;
    line.Field("device", 1LL * s.device)
        .Field("channel", 1LL * s.channel)
        .Field("gain_code", 1LL * s.gainCode)
        .Field("period_ticks", 1LL * s.periodTicks)
        .Field("samples", 1LL * s.samples)
        .Field("due_us", trace_->Micros(task_->due()));
    task_->Describe(line);
  }
  if (why) line.Field("why", why);
  trace_->Write(line);
}

// --- IPersistStreamInit ------------------------------------------------------

HRESULT ServiceRequestControl::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_QuorvaneSR;
  return S_OK;
}

// Reports the state as unchanged, so a container that asks first has no reason to save it again.
HRESULT ServiceRequestControl::IsDirty() { return S_FALSE; }

HRESULT ServiceRequestControl::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  return com::GuardComBorder([&] {
    // One byte more than a block, to tell a long block from an exact one.
    std::byte bytes[StateBlock::kSize + 1];
    ULONG read = 0;
    HRESULT hr = stream->Read(bytes, sizeof bytes, &read);
    // Limits the count to the buffer, whatever the stream reported, because the spans below are
    // built from it.
    read = std::min<ULONG>(read, sizeof bytes);
    // A stream that ends early may return S_FALSE, which counts as success here; Parse then gets
    // just the bytes read and its verdict replaces hr. If the read itself failed, state_ is left
    // alone.
    if (SUCCEEDED(hr)) hr = StateBlock::Parse(std::span(bytes, read), &state_);
    if (Tracing()) trace_->Write(trace_->Line("load").Hex("bytes", std::span(bytes, read)).Field("hr", 1LL * hr));
    return hr;
  });
}

// The flag to clear the dirty state is ignored, as IsDirty keeps no such state.
HRESULT ServiceRequestControl::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  const auto bytes = state_.Bytes();
  ULONG written = 0;
  HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  // A stream may report success after taking only part of the block; that is turned into an error
  // so that a cut-off state is not mistaken for a saved one.
  if (SUCCEEDED(hr) && written != bytes.size()) hr = STG_E_MEDIUMFULL;
  return hr;
}

HRESULT ServiceRequestControl::GetSizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  // The size of a state block, the same constant Load measures its input against.
  size->QuadPart = StateBlock::kSize;
  return S_OK;
}

HRESULT ServiceRequestControl::InitNew() {
  // Puts back the default state block; the properties and any running task are not touched.
  state_ = StateBlock{};
  return S_OK;
}

// --- IConnectionPointContainer -----------------------------------------------

HRESULT ServiceRequestControl::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  // The output is set to null before the interface is compared, so a caller that ignores
  // CONNECT_E_NOCONNECTION does not find an old pointer there. On success the caller owns one
  // reference and must release it.
  if (!point) return E_POINTER;
  *point = nullptr;
  if (riid != DIID_IQuorvaneSREvents) return CONNECT_E_NOCONNECTION;
  *point = events_.get();
  (*point)->AddRef();
  return S_OK;
}

}  // namespace quorvane::sr
