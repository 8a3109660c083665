// SPDX-License-Identifier: MIT
#include "srcontrol/tests/ControlFixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/com/Registry.h"
#include "platform/com/SafeArray.h"

namespace quorvane::sr::testing {

// Gives each test a control in surroundings of its own: a temporary settings folder, a COM
// apartment and a fake clock. The helpers reach the control through IDispatch and its connection
// point, as a host would. Those named Write only set properties; Refresh then carries the request
// out and returns Res_result, and Elapse moves the clock and runs the timers that are due.
// TearDown releases the control before it closes the apartment and counts the objects left. Beside
// the fixture, a watchdog aborts a hung test and a sink records events.
Watchdog::Watchdog(std::chrono::seconds limit) {
  thread_ = std::thread([this, limit] {
    std::unique_lock lock(mutex_);
    // The predicate covers both a false wake-up and a finish that comes before the wait begins;
    // the result is false just when the limit has passed with finished_ still unset.
    if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
      std::fprintf(stderr, "watchdog: test still running after %lld s\n", static_cast<long long>(limit.count()));
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the change cannot fall between the waiter's check and its sleep,
    // where the notification would be lost.
    finished_ = true;
  }
  done_.notify_all();
  // The thread uses this object's members, so it must end before they are destroyed.
  thread_.join();
}

HRESULT RecordingSink::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

HRESULT RecordingSink::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                              UINT*) {
  EventCall call;
  call.id = member;
  call.flags = flags;
  call.at = clock_ ? clock_->Now() : FakeClock::time_point{};
  // Automation passes arguments last first, so counting down records them in declared order: of
  // five, rgvarg[4] is the first. The test before the decrement also copes with cArgs of 0,
  // although i is unsigned.
  for (UINT i = params->cArgs; i-- > 0;) {
    const VARIANT& arg = params->rgvarg[i];
    call.types.push_back(arg.vt);
    // Stays in the record when an argument is neither a short nor a long by reference, or its
    // pointer is null, so a comparison with expected values fails visibly.
    LONG value = -999;
    if (arg.vt == (VT_I2 | VT_BYREF) && arg.piVal) value = *arg.piVal;
    if (arg.vt == (VT_I4 | VT_BYREF) && arg.plVal) value = *arg.plVal;
    call.values.push_back(value);
  }
  // Recorded before the handler runs, so the handler already finds its own call in the list, and
  // the call is kept whatever the handler does to the control.
  calls.push_back(std::move(call));
  if (onEvent) onEvent();
  return answer;
}

void ControlTest::SetUp() {
  // In the user's runtime folder where there is one. Inside the kernel of the
  // real-board tests /tmp is the host's, where the folder would belong to
  // whoever started the kernel rather than to the test's user, who could then
  // not remove it; the runtime folder there is a tmpfs of that user's own.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = (runtime && *runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path()) /
                       "control-test.XXXXXX";
  // mkdtemp writes the real name over the X's in place, so folder must be read after this call.
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder << ": " << std::strerror(errno);
  folder_ = folder;
  configEnv_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", folder.c_str());
  // Counted before the test makes anything, as the level TearDown expects to return to.
  liveAtStart_ = com::LiveObjectCount();
  // S_OK means the first initialisation on this thread; S_FALSE would show that COM was already
  // initialised here.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  com::SetApartmentClock(&clock_);
  apartment_ = com::Apartment::Current();
  ASSERT_NE(apartment_, nullptr);
}

void ControlTest::TearDown() {
  // The control goes while its apartment still exists, and before the objects are counted.
  control_ = nullptr;
  com::SetApartmentClock(nullptr);
  CoUninitialize();
  EXPECT_EQ(com::LiveObjectCount(), liveAtStart_) << "an object outlived the test";
  configEnv_.reset();
  // With an error code, a failed removal becomes a test failure instead of an exception.
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
  EXPECT_FALSE(error) << "cannot remove " << folder_ << ": " << error.message();
}

void ControlTest::WriteSettingsFile(std::string_view text) {
  // SetUp points XDG_CONFIG_HOME at folder_, so this is the test's own settings folder. The
  // control reads its settings when it is constructed, so write the file before creating one.
  std::filesystem::create_directories(folder_ + "/quorvane");
  std::ofstream(settingsFile()) << text;
}

com::ComPtr<IDispatch> ControlTest::Create() {
  com::ComPtr<IDispatch> object;
  // The registry's default folder, beside the test's own folder, is where
  // the build registered the module.
  const HRESULT hr =
      CoCreateInstance(CLSID_QuorvaneSR, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, object.put_void());
  EXPECT_EQ(hr, S_OK) << "registry folder " << com::RegistryFolder();
  return object;
}

IDispatch* ControlTest::control() {
  // Created at first use, which leaves a test time to write settings beforehand.
  if (!control_) control_ = Create();
  return control_.get();
}

DWORD ControlTest::Advise(IDispatch* object, IUnknown* sink) {
  auto container = com::ComPtr<IDispatch>(object).query<IConnectionPointContainer>();
  com::ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(DIID_IQuorvaneSREvents, point.put()), S_OK);
  DWORD cookie = 0;
  EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
  return cookie;
}

void ControlTest::Unadvise(IDispatch* object, DWORD cookie) {
  auto container = com::ComPtr<IDispatch>(object).query<IConnectionPointContainer>();
  com::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID_IQuorvaneSREvents, point.put()), S_OK);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

void ControlTest::Put(DISPID id, const VARIANT& value, IDispatch* object) {
  com::InvokeFailure failure;
  EXPECT_EQ(com::PutProperty(object ? object : control(), id, value, &failure), S_OK)
      << "put " << id << ": " << failure.description;
}

void ControlTest::PutI4(DISPID id, LONG value, IDispatch* object) { Put(id, com::MakeVariantI4(value), object); }

void ControlTest::PutI2(DISPID id, SHORT value, IDispatch* object) { Put(id, com::MakeVariantI2(value), object); }

void ControlTest::PutText(DISPID id, std::u16string_view text, IDispatch* object) {
  // Owns the string and frees it on return.
  com::unique_variant value;
  *value.put() = com::MakeVariantBstr(text);
  Put(id, *value.get(), object);
}

LONG ControlTest::GetInteger(DISPID id, IDispatch* object) {
  com::unique_variant value;
  EXPECT_EQ(com::GetProperty(object ? object : control(), id, value.get()), S_OK) << "get " << id;
  // A short is widened to LONG; any type but VT_I4 after that fails the test.
  if (value->vt == VT_I2) return value->iVal;
  EXPECT_EQ(value->vt, VT_I4) << "get " << id;
  return value->lVal;
}

std::string ControlTest::GetText(DISPID id, IDispatch* object) {
  com::unique_variant value;
  EXPECT_EQ(com::GetProperty(object ? object : control(), id, value.get()), S_OK) << "get " << id;
  EXPECT_EQ(value->vt, VT_BSTR);
  return com::ToUtf8(value->bstrVal);
}

// Two results are kept apart: the call itself must return S_OK even when the request is refused,
// and the refusal shows in the returned Res_result.
LONG ControlTest::Refresh(IDispatch* object) {
  com::InvokeFailure failure;
  EXPECT_EQ(com::InvokeMethod(object ? object : control(), dispid::Refresh, {}, nullptr, &failure), S_OK)
      << failure.description;
  return GetInteger(dispid::Res_result, object);
}

void ControlTest::WriteInitialise(SHORT device, std::u16string_view driver, IDispatch* object) {
  PutText(dispid::Req_DLL_name, driver, object);
  PutI2(dispid::Req_device, device, object);
  PutI4(dispid::Req_subsystem, 0, object);
  PutI4(dispid::Req_mode, 0, object);
  PutI4(dispid::Req_op, 4, object);
}

// Driver and device are not written, so the read goes to whatever was initialised last. The event
// types are set back to 0 because a paced start may have left others there.
void ControlTest::WriteDigitalRead(IDispatch* object) {
  PutI4(dispid::Req_op, 0, object);
  PutI4(dispid::Req_subsystem, 3, object);
  PutI4(dispid::Req_mode, 1, object);
  PutI4(dispid::Evt_Tim_type, 0, object);
  PutI4(dispid::Evt_Str_type, 0, object);
  PutI4(dispid::Evt_Stp_type, 0, object);
  PutI2(dispid::Sel_chan_N, 1, object);
  PutI2(dispid::Sel_chan_start, 0, object);
  PutI2(dispid::Sel_chan_startGainCode, 0, object);
  PutI2(dispid::Sel_buf_N, 0, object);
  PutI4(dispid::Sel_chan_format, 0, object);
}

void ControlTest::WritePacedStart(IDispatch* object) {
  IDispatch* target = object ? object : control();
  PutI4(dispid::Req_op, 0, target);
  PutI4(dispid::Req_subsystem, 1, target);
  PutI4(dispid::Req_mode, 3, target);
  PutI4(dispid::Evt_Tim_type, 8, target);
  PutI2(dispid::Evt_Tim_rateChannel, 253, target);
  PutI4(dispid::Evt_Tim_rateMode, 0, target);
  PutI4(dispid::Evt_Tim_rateClock, 0, target);
  // The control itself turns 0.01 s into ticks, and the variant it returns is written back
  // unchanged, type included.
  VARIANT periodArgs[] = {com::MakeVariantI2(253), com::MakeVariantR4(0.01f)};
  com::unique_variant ticks;
  EXPECT_EQ(com::InvokeMethod(target, dispid::ConvertPeriodToTicks, periodArgs, ticks.get()), S_OK);
  Put(dispid::Evt_Tim_ratePeriod, *ticks.get(), target);
  PutI4(dispid::Evt_Tim_rateGate, 2, target);
  PutI4(dispid::Evt_Str_type, 1, target);
  PutI4(dispid::Evt_Stp_type, 5, target);
  PutI2(dispid::Sel_chan_N, 1, target);
  PutI2(dispid::Sel_chan_start, 0, target);
  VARIANT gainArgs[] = {com::MakeVariantR4(-1.0f)};
  com::unique_variant code;
  EXPECT_EQ(com::InvokeMethod(target, dispid::ConvertGainToCode, gainArgs, code.get()), S_OK);
  Put(dispid::Sel_chan_startGainCode, *code.get(), target);
  PutI2(dispid::Sel_buf_N, 1, target);
  // With the 0.01 s period, 100 samples fill the buffer in 1 s, the time the tests count on.
  PutI4(dispid::Sel_buf_samples, 100, target);
  PutI4(dispid::Sel_buf_notify, 1, target);
  PutI4(dispid::Sel_chan_format, 0, target);
}

void ControlTest::StartAcquisition(IDispatch* object, SHORT device) {
  IDispatch* target = object ? object : control();
  WriteInitialise(device, u"qmb6080s", target);
  // A failed ASSERT returns from this helper, not from the test, which goes on without a task.
  ASSERT_EQ(Refresh(target), 0) << Message(target);
  WritePacedStart(target);
  ASSERT_EQ(Refresh(target), 0) << Message(target);
}

void ControlTest::Elapse(std::chrono::nanoseconds d) {
  // The clock must move first, since the timers are judged by it. It moves in one step, so a sink
  // called during RunPending reads the time after the whole step.
  clock_.Advance(d);
  apartment_->RunPending();
}

HRESULT ControlTest::CopyBuffer(SHORT bufIndex, LONG first, LONG last, VARIANT& array, LONG type, FLOAT p1, FLOAT p2,
                                LONG* result, com::InvokeFailure* failure, IDispatch* object) {
  // Passes the caller's array by reference, so the samples land in it; this variant owns nothing
  // and is not cleared.
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_VARIANT | VT_BYREF;
  byRef.pvarVal = &array;
  VARIANT args[] = {com::MakeVariantI2(bufIndex), com::MakeVariantI4(first), com::MakeVariantI4(last), byRef,
                    com::MakeVariantI4(type),     com::MakeVariantR4(p1),    com::MakeVariantR4(p2)};
  com::unique_variant value;
  const HRESULT hr =
      com::InvokeMethod(object ? object : control(), dispid::CopyBufferToArray, args, value.get(), failure);
  if (SUCCEEDED(hr)) {
    EXPECT_EQ(value->vt, VT_I4);
    // On a failed call result keeps the caller's value.
    if (result) *result = value->lVal;
  }
  return hr;
}

std::vector<float> ControlTest::CopiedSamples(IDispatch* object, std::size_t count) {
  com::unique_variant array;
  array->vt = VT_ARRAY | VT_R4;
  array->parray = SafeArrayCreateVector(VT_R4, 0, 101);
  LONG result = -1;
  EXPECT_EQ(CopyBuffer(0, 0, 100, *array.get(), 4, 0.0f, 0.0f, &result, nullptr, object), S_OK);
  EXPECT_EQ(result, 0) << Message(object);
  float* data = nullptr;
  SafeArrayAccessData(array->parray, reinterpret_cast<void**>(&data));
  // Copied out while the array is locked, as the pointer is good just until the unaccess. A count
  // above 101 is cut to the array's size.
  std::vector<float> samples(data, data + std::min<std::size_t>(count, 101));
  SafeArrayUnaccessData(array->parray);
  return samples;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    // Tells a variable that was unset from one that was empty, so the destructor can restore
    // either. The old value is copied because setenv may invalidate getenv's pointer.
    had_ = true;
    old_ = old;
  }
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace quorvane::sr::testing
