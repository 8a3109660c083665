// SPDX-License-Identifier: MIT
// The control in front of a real IIO device: run inside the User-Mode Linux
// kernel, whose iio_simple_dummy driver makes board0 with an hrtimer
// trigger, on this machine's context and through iiod on the guest's
// loopback. The control is created by its class identifier and used
// through IDispatch only, as a program uses it; the trigger paces the
// samples, so the apartment runs on the real clock and every wait is
// bounded.

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/com/SafeArray.h"
#include "srcontrol/tests/ControlFixture.h"
#include "srcontrol/tests/TraceReader.h"

namespace quorvane::sr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr SHORT kLocal = 1;    // 1=iio:board0
constexpr SHORT kRemote = 2;   // 2=iio:board0@ip:127.0.0.1
constexpr SHORT kMissing = 3;  // 3=iio:board9

// The dummy's buffered voltage0 is its fixed sample 7, with offset 7 and a
// scale of 0.001333 mV a step: (7 + 7) * 0.001333 mV.
constexpr float kDummyVolts = static_cast<float>(14 * 0.001333 / 1000);

// The descriptors this process holds on the device node and on sockets.
int Held(const char* prefix) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string().starts_with(prefix)) ++count;
  }
  return count;
}

class IioControlTest : public ControlTest, public ::testing::WithParamInterface<SHORT> {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // The trigger paces the samples: the apartment must keep real time.
    com::SetApartmentClock(nullptr);
    // In the fixture's folder, the test's user's own: /tmp may be another's.
    tracePath_ = folder() + "/trace.jsonl";
    traceEnv_ = std::make_unique<ScopedEnv>("QUORVANE_SR_TRACE", tracePath_.c_str());
  }
  void TearDown() override {
    traceEnv_.reset();
    ControlTest::TearDown();
  }

  SHORT device() const { return GetParam(); }
  bool remote() const { return GetParam() == kRemote; }
  std::string context() const { return remote() ? "ip:127.0.0.1" : "local"; }

  void Pump(std::chrono::nanoseconds d) {
    apartment_->PumpUntil([] { return false; }, d);
  }
  bool PumpUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout) {
    return apartment_->PumpUntil(done, timeout);
  }
  std::optional<Json> TraceLineOf(const std::string& kind, const std::string& what) {
    for (Json& line : ReadTrace(tracePath_))
      if (line["kind"].Text() == kind && line.Has("what") && line["what"].Text() == what) return std::move(line);
    return std::nullopt;
  }
  // samples 0 is the largest buffer, 65,536.
  void StartTask(SHORT samples = 100, LONG periodTicks = 10000) {
    WriteInitialise(device());
    ASSERT_EQ(Refresh(), 0) << Message();
    WritePacedStart();
    PutI4(dispid::Evt_Tim_ratePeriod, periodTicks);
    PutI4(dispid::Sel_buf_samples, samples == 0 ? 65536 : samples);
    ASSERT_EQ(Refresh(), 0) << Message();
  }

 private:
  ScopedEnv devices_{"QUORVANE_SR_DEVICES", "0,1=iio:board0,2=iio:board0@ip:127.0.0.1,3=iio:board9"};
  std::string tracePath_;
  std::unique_ptr<ScopedEnv> traceEnv_;
};

std::string ContextName(const ::testing::TestParamInfo<SHORT>& info) {
  return info.param == kRemote ? "ThroughIiod" : "Local";
}

TEST_P(IioControlTest, InitialiseNamesTheDeviceAndItsContext) {
  WriteInitialise(device());
  ASSERT_EQ(Refresh(), 0) << Message();
  EXPECT_EQ(Message(), "Board " + std::to_string(device()) + " initialized: board0 (iio:device0) on " + context());
  const std::optional<Json> opened = TraceLineOf("board", "open");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ((*opened)["iio_device"].Text(), "board0");
  EXPECT_EQ((*opened)["context"].Text(), context());
  EXPECT_EQ((*opened)["id"].Text(), "iio:device0");
}

TEST_P(IioControlTest, TheDigitalReadIsRefused) {
  WriteInitialise(device());
  ASSERT_EQ(Refresh(), 0) << Message();
  WriteDigitalRead();
  EXPECT_EQ(Refresh(), 6);
  EXPECT_THAT(Message(), HasSubstr("has no digital input: an IIO device has no digital port of this kind"));
}

TEST_P(IioControlTest, APacedAcquisitionFillsTheBufferWithTheDriversSamples) {
  auto sink = RecordingSink::Make();
  Advise(control(), sink.get());
  std::vector<float> samples;
  sink->onEvent = [&] { samples = CopiedSamples(control(), 100); };
  const auto start = std::chrono::steady_clock::now();
  StartTask();
  ASSERT_TRUE(PumpUntil([&] { return !sink->calls.empty(); }, 5s)) << "no event within 5 s";
  const auto took = std::chrono::steady_clock::now() - start;
  Pump(100ms);
  ASSERT_EQ(sink->calls.size(), 1u);
  EXPECT_EQ(sink->calls[0].id, dispid::OnBufferFilled);
  // 100 triggers 10 ms apart: a buffer any sooner was not paced.
  EXPECT_GE(took, 990ms);
  ASSERT_EQ(samples.size(), 100u);
  for (std::size_t k = 0; k < samples.size(); ++k) ASSERT_FLOAT_EQ(samples[k], kDummyVolts) << "sample " << k;

  const std::optional<Json> started = TraceLineOf("task", "start");
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ((*started)["iio_channel"].Text(), "voltage0");
  EXPECT_EQ((*started)["rate_attribute"].Text(), "trigger board0-trigger's sampling_frequency");
}

// The fastest rate the kernel's hrtimer trigger keeps inside this kernel:
// 10 kHz (100 ticks) takes 6.9 s for 65,536 samples, where 20 kHz would
// need 6.3 s too, half its scans' periods missed. A kernel test of its own.
TEST_P(IioControlTest, ALargeTaskAtTheFastestSteadyRateBringsEverySample) {
  auto sink = RecordingSink::Make();
  Advise(control(), sink.get());
  std::vector<float> samples;
  sink->onEvent = [&] {
    com::unique_variant array;
    array->vt = VT_ARRAY | VT_R4;
    array->parray = SafeArrayCreateVector(VT_R4, 0, 65536);
    LONG result = -1;
    ASSERT_EQ(CopyBuffer(0, 0, 65535, *array.get(), 4, 0, 0, &result), S_OK);
    ASSERT_EQ(result, 0) << Message();
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array->parray, &data), S_OK);
    samples.assign(static_cast<const float*>(data), static_cast<const float*>(data) + 65536);
    SafeArrayUnaccessData(array->parray);
  };
  StartTask(static_cast<SHORT>(0), 100);
  ASSERT_TRUE(PumpUntil([&] { return !sink->calls.empty(); }, 20s)) << "no event within 20 s";
  ASSERT_EQ(sink->calls[0].id, dispid::OnBufferFilled) << Message();
  ASSERT_EQ(samples.size(), 65536u);
  std::size_t others = 0;
  for (const float volts : samples) others += volts != kDummyVolts;
  EXPECT_EQ(others, 0u) << "samples not the driver's";
}

TEST_P(IioControlTest, ASecondStartWhileRunningIsRefusedAndTheNextStartsOnceFilled) {
  auto sink = RecordingSink::Make();
  Advise(control(), sink.get());
  StartTask();
  EXPECT_EQ(Refresh(), 5);
  EXPECT_EQ(Message(), "Board busy: a task is running");
  ASSERT_TRUE(PumpUntil([&] { return !sink->calls.empty(); }, 5s));
  EXPECT_EQ(Refresh(), 0) << Message();
  EXPECT_THAT(Message(), HasSubstr("AI task 2 started"));
}

INSTANTIATE_TEST_SUITE_P(Contexts, IioControlTest, ::testing::Values(kLocal, kRemote), ContextName);

enum class Ending { Stop, Unload, Release };

// Nothing of the task may stay behind: no event, no open device node here,
// no connection to iiod.
TEST_P(IioControlTest, StopUnloadAndReleaseMidTaskRaiseNothingAndLeaveNothingOpen) {
  const int nodes = Held("/dev/iio:"), sockets = Held("socket:");
  for (const Ending ending : {Ending::Stop, Ending::Unload, Ending::Release}) {
    SCOPED_TRACE(static_cast<int>(ending));
    auto control = Create();
    auto sink = RecordingSink::Make();
    Advise(control.get(), sink.get());
    WriteInitialise(device(), u"qmb6080s", control.get());
    ASSERT_EQ(Refresh(control.get()), 0) << Message(control.get());
    WritePacedStart(control.get());
    ASSERT_EQ(Refresh(control.get()), 0) << Message(control.get());
    Pump(300ms);
    switch (ending) {
      case Ending::Stop:
        PutI4(dispid::Req_op, 1, control.get());
        EXPECT_EQ(Refresh(control.get()), 0);
        EXPECT_EQ(Message(control.get()), "AI task 1 stopped");
        break;
      case Ending::Unload: PutText(dispid::Req_DLL_name, u"", control.get()); break;
      case Ending::Release: control = nullptr; break;
    }
    EXPECT_EQ(Held("/dev/iio:"), nodes);
    EXPECT_EQ(Held("socket:"), sockets) << "a connection to iiod stayed open";
    // Past the moment the buffer would have been full.
    Pump(1200ms);
    EXPECT_TRUE(sink->calls.empty());
  }
}

// The trigger slowed to a crawl 300 ms into the task: no more scans come,
// and the deadline (3 s) ends the task saying how many had.
TEST_F(IioControlTest, ADeviceThatStopsSendingEndsAtTheDeadlineSayingHowManySamplesCame) {
  auto sink = RecordingSink::Make();
  Advise(control(), sink.get());
  std::string message;
  sink->onEvent = [&] { message = Message(); };
  WriteInitialise(kLocal);
  ASSERT_EQ(Refresh(), 0) << Message();
  WritePacedStart();
  ASSERT_EQ(Refresh(), 0) << Message();
  Pump(300ms);
  {
    std::ofstream rate("/sys/bus/iio/devices/trigger0/sampling_frequency");
    rate << "0.001";
  }
  ASSERT_TRUE(PumpUntil([&] { return !sink->calls.empty(); }, 3500ms)) << "no event within the task's bound";
  EXPECT_EQ(sink->calls[0].id, dispid::OnCriticalError);
  EXPECT_THAT(message, ::testing::MatchesRegex("AI task 1 failed: Device 1 \\(iio:board0\\) stopped sending: "
                                               "[1-9][0-9]? of 100 samples came in 3 s"));
}

TEST_F(IioControlTest, AMissingDeviceIsRefusedNamingTheDevicesThereAre) {
  WriteInitialise(kMissing);
  EXPECT_EQ(Refresh(), 12);
  EXPECT_EQ(Message(),
            "Device 3 (iio:board9) cannot be opened: the local context has no IIO device board9 (its "
            "devices: board0)");
}

// Runs as an unprivileged user (a kernel test of its own): the device node
// and the buffer's files are root's alone.
TEST_F(IioControlTest, AsUnprivilegedUserTheRefusalSaysHowToGiveAGroupAccess) {
  ASSERT_NE(::geteuid(), 0u) << "this case runs as an unprivileged user";
  WriteInitialise(kLocal);
  EXPECT_EQ(Refresh(), 12);
  EXPECT_EQ(Message(),
            "Device 1 (iio:board0) cannot be opened: Permission denied (/dev/iio:device0): give a group of yours the "
            "device and its files with a udev rule, then log in again (the README's \"Using a real board\" has "
            "one)");
  EXPECT_EQ(Held("/dev/iio:"), 0);
}

// A kernel test of its own, booted without iiod.
TEST_F(IioControlTest, WithoutIiodTheRemoteDeviceIsRefusedAtOnce) {
  WriteInitialise(kRemote);
  EXPECT_EQ(Refresh(), 12);
  EXPECT_EQ(Message(),
            "Device 2 (iio:board0@ip:127.0.0.1) cannot be opened: iiod at ip:127.0.0.1 cannot be reached: "
            "Connection refused (111): is iiod running there?");
}

// The remote task's end when iiod goes: in OnCriticalError, within the
// task's bound, with the message in Res_result and Message.
class LostRemoteTest : public IioControlTest {
 protected:
  void ExpectCriticalErrorAfter(const std::function<void()>& cut) {
    auto sink = RecordingSink::Make();
    Advise(control(), sink.get());
    LONG result = -1;
    std::string message;
    sink->onEvent = [&] {
      result = GetInteger(dispid::Res_result);
      message = Message();
    };
    WriteInitialise(kRemote);
    ASSERT_EQ(Refresh(), 0) << Message();
    WritePacedStart();
    ASSERT_EQ(Refresh(), 0) << Message();
    Pump(300ms);
    cut();
    // The bound: twice the task's second and one more.
    ASSERT_TRUE(PumpUntil([&] { return !sink->calls.empty(); }, 3500ms)) << "no event within the task's bound";
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].id, dispid::OnCriticalError);
    EXPECT_EQ(result, 12);
    EXPECT_THAT(message, StartsWith("AI task 1 failed: Device 2 (iio:board0@ip:127.0.0.1) "));
    const std::optional<Json> closed = TraceLineOf("board", "close");
    ASSERT_TRUE(closed.has_value()) << "the failed device stayed open";
    EXPECT_EQ((*closed)["why"].Text(), "error");
  }
};

// iiod stops answering, its connection open: releasing the control must
// not wait for it.
TEST_F(LostRemoteTest, IiodHangingMidTaskDoesNotHoldTheRelease) {
  const char* pid = std::getenv("TESSMIR_IIOD_PID");
  ASSERT_NE(pid, nullptr) << "the kernel test starts iiod";
  const int sockets = Held("socket:");
  auto control = Create();
  auto sink = RecordingSink::Make();
  Advise(control.get(), sink.get());
  WriteInitialise(kRemote, u"qmb6080s", control.get());
  ASSERT_EQ(Refresh(control.get()), 0) << Message(control.get());
  WritePacedStart(control.get());
  ASSERT_EQ(Refresh(control.get()), 0) << Message(control.get());
  Pump(300ms);
  ASSERT_EQ(::kill(std::atoi(pid), SIGSTOP), 0);
  Pump(300ms);
  // A release that asked iiod anything would wait for libiio's own timeout
  // of the task, 4 s; this one cancels and closes without asking.
  const auto before = std::chrono::steady_clock::now();
  control = nullptr;
  const auto took = std::chrono::steady_clock::now() - before;
  ::kill(std::atoi(pid), SIGCONT);
  EXPECT_LT(took, 2s) << "the release waited for iiod";
  EXPECT_TRUE(sink->calls.empty());
  EXPECT_EQ(Held("socket:"), sockets) << "a connection to iiod stayed open";
}

// Runs after the hang above, in the same boot: iiod does not come back.
TEST_F(LostRemoteTest, IiodKilledMidTaskEndsItWithOnCriticalError) {
  const char* pid = std::getenv("TESSMIR_IIOD_PID");
  ASSERT_NE(pid, nullptr) << "the kernel test starts iiod";
  ExpectCriticalErrorAfter([&] { ASSERT_EQ(::kill(std::atoi(pid), SIGKILL), 0); });
}

// A kernel test of its own: the loopback stays down.
TEST_F(LostRemoteTest, NetworkCutMidTaskEndsItWithOnCriticalError) {
  ExpectCriticalErrorAfter([] { ASSERT_EQ(std::system("ip link set lo down"), 0); });
}

}  // namespace
}  // namespace quorvane::sr::testing
