// SPDX-License-Identifier: MIT
#pragma once
// Drives the simulated control as a program does: created by class
// identifier through the build's registry, used through IDispatch only, on
// an apartment that the test pumps by hand on a clock it moves itself.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/QuorvaneSRIds.h"
#include "platform/com/Apartment.h"
#include "platform/com/ComPtr.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/Object.h"
#include "platform/com/Variant.h"
#include "platform/com/tests/Support.h"

namespace quorvane::sr::testing {

// Aborts the test program when a test runs for longer than it may, so a
// wait that never ends fails instead of hanging.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit);
  ~Watchdog();

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

class FakeClock final : public com::Clock {
 public:
  time_point Now() const override { return now_; }
  void Advance(std::chrono::nanoseconds d) { now_ += std::chrono::duration_cast<time_point::duration>(d); }

 private:
  time_point now_ = time_point(std::chrono::hours(1));
};

// One call that a sink received, its by-reference 16- and 32-bit arguments
// read through, first argument first.
struct EventCall {
  DISPID id = 0;
  WORD flags = 0;
  std::vector<VARTYPE> types;
  std::vector<LONG> values;
  FakeClock::time_point at;
};

// An event sink that records every call and can act inside it.
class RecordingSink final : public com::Object<RecordingSink, IDispatch> {
 public:
  explicit RecordingSink(const FakeClock* clock = nullptr) : clock_(clock) {}

  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;

  std::vector<EventCall> calls;
  // Runs inside each event call, after it was recorded.
  std::function<void()> onEvent;
  // What Invoke answers.
  HRESULT answer = S_OK;

 private:
  const FakeClock* clock_;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// The name of a parameterised case whose row carries one in its name member.
template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

// The descriptors the process holds now, for tests that nothing is left open.
using comtest::OpenDescriptors;

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new control, read its settings from the environment as it is now.
  com::ComPtr<IDispatch> Create();
  // The fixture's control, created at first use.
  IDispatch* control();

  // Connects sink to the control's events; returns the cookie.
  DWORD Advise(IDispatch* object, IUnknown* sink);
  void Unadvise(IDispatch* object, DWORD cookie);

  // Dispatch calls that must succeed.
  void Put(DISPID id, const VARIANT& value, IDispatch* object = nullptr);
  void PutI4(DISPID id, LONG value, IDispatch* object = nullptr);
  void PutI2(DISPID id, SHORT value, IDispatch* object = nullptr);
  void PutText(DISPID id, std::u16string_view text, IDispatch* object = nullptr);
  LONG GetInteger(DISPID id, IDispatch* object = nullptr);
  std::string GetText(DISPID id, IDispatch* object = nullptr);
  // Refresh, then Res_result.
  LONG Refresh(IDispatch* object = nullptr);
  std::string Message(IDispatch* object = nullptr) { return GetText(dispid::Message, object); }

  // The requests a program makes, in its order of writes.
  void WriteInitialise(SHORT device, std::u16string_view driver = u"qmb6080s", IDispatch* object = nullptr);
  void WriteDigitalRead(IDispatch* object = nullptr);
  void WritePacedStart(IDispatch* object = nullptr);
  // Initialises device, then the paced start followed by Refresh; expects
  // both accepted.
  void StartAcquisition(IDispatch* object = nullptr, SHORT device = 0);

  // Moves the clock on and runs what is due.
  void Elapse(std::chrono::nanoseconds d);

  HRESULT CopyBuffer(SHORT bufIndex, LONG first, LONG last, VARIANT& array, LONG type, FLOAT p1, FLOAT p2, LONG* result,
                     com::InvokeFailure* failure = nullptr, IDispatch* object = nullptr);
  // Buffer 0 copied as the program copies it, into a 101-element array
  // from element 0 to 100; its first count elements.
  std::vector<float> CopiedSamples(IDispatch* object = nullptr, std::size_t count = 101);

  // The control's settings file, in a folder of the test's own: what the
  // user running the tests keeps in theirs must not reach them.
  void WriteSettingsFile(std::string_view text);
  std::string settingsFile() const { return folder_ + "/quorvane/service-request.conf"; }
  // That folder, the control's XDG_CONFIG_HOME, removed with all it holds
  // after the test.
  const std::string& folder() const { return folder_; }

  FakeClock clock_;
  com::Apartment* apartment_ = nullptr;

 private:
  std::string folder_;
  std::unique_ptr<ScopedEnv> configEnv_;
  Watchdog watchdog_{std::chrono::seconds(30)};
  long liveAtStart_ = 0;
  com::ComPtr<IDispatch> control_;
};

}  // namespace quorvane::sr::testing
