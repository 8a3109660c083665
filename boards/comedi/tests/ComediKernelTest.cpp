// SPDX-License-Identifier: MIT
// The control in front of a real comedi device: run inside the User-Mode
// Linux kernel, whose comedi_test driver makes /dev/comedi0. The control is
// created by its class identifier and used through IDispatch only, as a
// program uses it; the kernel paces the samples, so the apartment runs on
// the real clock and every wait is bounded.

#include <comedilib.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "bench/Sawtooth.h"
#include "platform/com/SafeArray.h"
#include "srcontrol/tests/ControlFixture.h"
#include "srcontrol/tests/TraceReader.h"

namespace quorvane::sr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kDevice = "/dev/comedi0";
constexpr SHORT kComedi = 1;      // 1=/dev/comedi0
constexpr SHORT kNoSuchFile = 2;  // 2=/dev/comedi9

// How far the samples, one every stepUs, lie from the sawtooth, at the
// phase among [firstUs, lastUs] that fits them best. The driver starts its
// waveform's clock at the first conversion, one period after the command,
// at the kernel's monotonic time in microseconds modulo the waveform's period.
std::int64_t DistanceFromSawtooth(const std::vector<float>& samples, std::uint64_t stepUs, std::uint64_t firstUs,
                                  std::uint64_t lastUs) {
  // comedi_test's sawtooth on channel 0 in range 0, -10 to 10 V, as the
  // auto-configured board makes it: 1 V amplitude, 0.1 s period.
  constexpr bench::Sawtooth wave;
  std::int64_t best = INT64_MAX;
  for (std::uint64_t phase = firstUs; phase <= lastUs && best > 0; ++phase) {
    std::int64_t worst = 0;
    for (std::size_t k = 0; k < samples.size() && worst < best; ++k) {
      const std::int64_t code = wave.CodeOfVolts(samples[k]);
      worst = std::max(worst, std::abs(code - wave.Code((phase + k * stepUs) % wave.periodUs)));
    }
    best = std::min(best, worst);
  }
  return best;
}

// The kernel's ktime_get() in microseconds, which the driver's phase follows.
std::uint64_t MonotonicUs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

bool DeviceFileOpen() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == kDevice) return true;
  }
  return false;
}

class ComediControlTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // The kernel paces the samples: the apartment must keep real time.
    com::SetApartmentClock(nullptr);
    tracePath_ = folder() + "/trace.jsonl";
    traceEnv_ = std::make_unique<ScopedEnv>("QUORVANE_SR_TRACE", tracePath_.c_str());
  }
  void TearDown() override {
    traceEnv_.reset();
    ControlTest::TearDown();
  }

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

 private:
  ScopedEnv devices_{"QUORVANE_SR_DEVICES", "0,1=/dev/comedi0,2=/dev/comedi9"};
  std::string tracePath_;
  std::unique_ptr<ScopedEnv> traceEnv_;
};

TEST_F(ComediControlTest, InitialiseNamesTheDriverAndTheBoard) {
  WriteInitialise(kComedi);
  ASSERT_EQ(Refresh(), 0) << Message();
  EXPECT_EQ(Message(), "Board 1 initialized: comedi_test (comedi_test) on /dev/comedi0");
  EXPECT_TRUE(DeviceFileOpen());

  const std::optional<Json> opened = TraceLineOf("board", "open");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ((*opened)["file"].Text(), kDevice);
  EXPECT_EQ((*opened)["driver"].Text(), "comedi_test");
  EXPECT_EQ((*opened)["board"].Text(), "comedi_test");
}

TEST_F(ComediControlTest, AMissingDeviceFileIsComedisErrorWithThePath) {
  WriteInitialise(kNoSuchFile);
  EXPECT_EQ(Refresh(), 12);
  EXPECT_EQ(Message(), "Device 2 (/dev/comedi9) cannot be opened: No such file or directory");
}

// Bad entries beside a good one: each request says what is wrong with the
// entry it concerns, and the comedi device still serves.
TEST_F(ComediControlTest, ABadDeviceTableEntryIsSaidAndLeavesTheOthers) {
  ScopedEnv devices("QUORVANE_SR_DEVICES", "0,1=/dev/comedi0,3=comedi0,x");
  WriteInitialise(3);
  EXPECT_EQ(Refresh(), 4);
  EXPECT_EQ(Message(),
            "Device 3 is not installed: in QUORVANE_SR_DEVICES, the entry \"3=comedi0\" names no board: "
            "write 3=/dev/comedi0, say, for a comedi device, or 3=iio:NAME for an IIO device");
  WriteInitialise(4);
  EXPECT_EQ(Refresh(), 4);
  EXPECT_THAT(Message(), HasSubstr("QUORVANE_SR_DEVICES has entries that are no device: \"x\""));
  WriteInitialise(kComedi);
  ASSERT_EQ(Refresh(), 0) << Message();
  EXPECT_EQ(Message(), "Board 1 initialized: comedi_test (comedi_test) on /dev/comedi0");
}

TEST_F(ComediControlTest, TheDigitalReadSaysTheBoardHasNoDigitalInput) {
  WriteInitialise(kComedi);
  ASSERT_EQ(Refresh(), 0) << Message();
  WriteDigitalRead();
  EXPECT_EQ(Refresh(), 6);
  EXPECT_EQ(Message(), "Device 1 (/dev/comedi0, comedi_test) has no digital input");
}

TEST_F(ComediControlTest, APacedAcquisitionFillsTheBufferWithTheBoardsWaveform) {
  auto sink = RecordingSink::Make();
  Advise(control(), sink.get());
  std::vector<float> samples;
  // The program copies the buffer inside its handler.
  sink->onEvent = [&] { samples = CopiedSamples(control(), 100); };

  WriteInitialise(kComedi);
  ASSERT_EQ(Refresh(), 0) << Message();
  WritePacedStart();
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t before = MonotonicUs();
  ASSERT_EQ(Refresh(), 0) << Message();
  const std::uint64_t after = MonotonicUs();
  ASSERT_TRUE(PumpUntil([&] { return !sink->calls.empty(); }, 5s)) << "no event within 5 s";
  const auto took = std::chrono::steady_clock::now() - start;
  Pump(100ms);

  ASSERT_EQ(sink->calls.size(), 1u);
  EXPECT_EQ(sink->calls[0].id, dispid::OnBufferFilled);
  EXPECT_THAT(sink->calls[0].values, ::testing::ElementsAre(1, kComedi, 1, 3, 0));
  // 100 samples 10 ms apart, the last taken 1 s after the start: a buffer
  // any sooner was not paced by the board.
  EXPECT_GE(took, 990ms);
  ASSERT_EQ(samples.size(), 100u);
  constexpr std::uint64_t kStepUs = 10000;
  EXPECT_LE(DistanceFromSawtooth(samples, kStepUs, before + kStepUs, after + kStepUs), 1)
      << "the command was issued " << after - before << " us into the request; samples 0-3: " << samples[0] << " "
      << samples[1] << " " << samples[2] << " " << samples[3];

  const std::optional<Json> started = TraceLineOf("task", "start");
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ((*started)["command"].Text(),
            "start now 0, scan_begin follow 0, convert timer 10000000, scan_end count 1, stop count 100");
  EXPECT_EQ((*started)["volts"].Text(), "comedi_to_phys");
  EXPECT_EQ((*started)["range"].Integer(), 0);
}

// The sawtooth's phase leaves its level open by as much as the waveform
// moves while the request runs; the square wave on channel 1 has two levels
// whatever its phase. In the -5 to 5 V range (gain -2) they lie twice as many
// codes apart as in the -10 to 10 V range, so a wrong range in the command,
// or its volts taken for another's, shows.
TEST_F(ComediControlTest, AnotherChannelAndRangeReadTheSquareWaveAtItsTwoLevels) {
  auto sink = RecordingSink::Make();
  Advise(control(), sink.get());
  std::vector<float> samples;
  sink->onEvent = [&] { samples = CopiedSamples(control(), 100); };
  WriteInitialise(kComedi);
  ASSERT_EQ(Refresh(), 0) << Message();
  WritePacedStart();
  PutI2(dispid::Sel_chan_start, 1);
  VARIANT gain[] = {com::MakeVariantR4(-2.0f)};
  com::unique_variant code;
  ASSERT_EQ(com::InvokeMethod(control(), dispid::ConvertGainToCode, gain, code.get()), S_OK);
  Put(dispid::Sel_chan_startGainCode, *code.get());
  PutI4(dispid::Evt_Tim_ratePeriod, 1000);  // 1 ms: the 100 samples span one period
  ASSERT_EQ(Refresh(), 0) << Message();
  ASSERT_TRUE(PumpUntil([&] { return !sink->calls.empty(); }, 5s)) << "no event within 5 s";

  // comedi_test's square wave (fake_squarewave): the middle code less or
  // more the 1 V amplitude in codes of the 10 V span, each for half a period.
  constexpr std::uint64_t kMaxdata = 65535;  // its 16-bit converter's top code
  constexpr std::int64_t kAmplitude = kMaxdata * 1000000 / 10000000;
  constexpr std::int64_t kLow = kMaxdata / 2 - kAmplitude, kHigh = kMaxdata / 2 + kAmplitude;
  ASSERT_EQ(samples.size(), 100u);
  int low = 0, high = 0;
  for (const float volts : samples) {
    const std::int64_t code = std::llround((volts + 5.0) * kMaxdata / 10.0);
    if (std::abs(code - kLow) <= 1) ++low;
    if (std::abs(code - kHigh) <= 1) ++high;
  }
  EXPECT_EQ(low, 50) << "samples 0-1: " << samples[0] << " " << samples[1];
  EXPECT_EQ(high, 50);
  const std::optional<Json> started = TraceLineOf("task", "start");
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ((*started)["range"].Integer(), 1);
}

// Another process that runs a command on the device's analog input, through
// comedilib as any program would, until it is killed.
class OtherProgram {
 public:
  OtherProgram() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      comedi_t* dev = comedi_open(kDevice);
      static unsigned chanlist[1] = {CR_PACK(0, 0, AREF_GROUND)};
      comedi_cmd cmd{};
      if (!dev || comedi_get_cmd_generic_timed(dev, 0, &cmd, 1, 10000000) < 0) ::_exit(1);
      cmd.chanlist = chanlist;
      cmd.chanlist_len = 1;
      cmd.stop_src = TRIG_NONE;
      cmd.stop_arg = 0;
      const char started = comedi_command(dev, &cmd) == 0 ? 1 : 0;
      (void)!::write(ready[1], &started, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char started = 0;
    started_ = pid_ > 0 && ::read(ready[0], &started, 1) == 1 && started == 1;
    ::close(ready[0]);
  }
  ~OtherProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

TEST_F(ComediControlTest, ADeviceBusyWithAnotherProgramsTaskSaysSo) {
  OtherProgram other;
  ASSERT_TRUE(other.started()) << "the other program could not start its command";
  WriteInitialise(kComedi);
  ASSERT_EQ(Refresh(), 0) << Message();
  WritePacedStart();
  EXPECT_EQ(Refresh(), 12);
  EXPECT_EQ(Message(),
            "Device 1 (/dev/comedi0, comedi_test) is busy with another program's task: Device or resource busy");
}

TEST_F(ComediControlTest, ASecondStartWhileRunningIsRefusedAndTheNextStartsOnceFilled) {
  auto sink = RecordingSink::Make();
  Advise(control(), sink.get());
  StartAcquisition(control(), kComedi);

  EXPECT_EQ(Refresh(), 5);
  EXPECT_EQ(Message(), "Board busy: a task is running");
  // Another control of the same program finds the device's analog input taken.
  auto other = Create();
  WriteInitialise(kComedi, u"qmb6080s", other.get());
  ASSERT_EQ(Refresh(other.get()), 0) << Message(other.get());
  WritePacedStart(other.get());
  EXPECT_EQ(Refresh(other.get()), 12);
  EXPECT_EQ(Message(other.get()),
            "Device 1 (/dev/comedi0, comedi_test) is busy with another control's task in this program: Device or "
            "resource busy");
  other = nullptr;

  ASSERT_TRUE(PumpUntil([&] { return !sink->calls.empty(); }, 5s)) << "the refusals ended the running task";
  // The finished command let the subdevice go.
  EXPECT_EQ(Refresh(), 0) << Message();
  EXPECT_THAT(Message(), HasSubstr("AI task 2 started"));
}

// Gives the analog input's kernel buffer another size for one scope.
class BufferSize {
 public:
  explicit BufferSize(unsigned bytes) : dev_(comedi_open(kDevice)) {
    if (!dev_) return;
    before_ = comedi_get_buffer_size(dev_, 0);
    set_ = before_ > 0 && comedi_set_buffer_size(dev_, 0, bytes) >= 0;
  }
  ~BufferSize() {
    if (set_) comedi_set_buffer_size(dev_, 0, static_cast<unsigned>(before_));
    if (dev_) comedi_close(dev_);
  }
  bool set() const { return set_; }

 private:
  comedi_t* dev_;
  int before_ = -1;
  bool set_ = false;
};

// At 1 us a sample, comedi_test makes 10,000 samples (20,000 bytes) in each
// of the kernel's 10 ms ticks: a 4 KiB buffer overruns within the first.
TEST_F(ComediControlTest, AnOverrunEndsTheTaskWithOnDataLostAndTheNextTaskRuns) {
  auto sink = RecordingSink::Make();
  Advise(control(), sink.get());
  LONG result = -1, copied = -1;
  std::string message, copy;
  sink->onEvent = [&] {
    result = GetInteger(dispid::Res_result);
    message = Message();
    com::unique_variant array;
    array->vt = VT_ARRAY | VT_R4;
    array->parray = SafeArrayCreateVector(VT_R4, 0, 101);
    EXPECT_EQ(CopyBuffer(0, 0, 100, *array.get(), 4, 0, 0, &copied), S_OK);
    copy = Message();
  };
  {
    BufferSize small(4096);
    ASSERT_TRUE(small.set());
    WriteInitialise(kComedi);
    ASSERT_EQ(Refresh(), 0) << Message();
    WritePacedStart();
    PutI4(dispid::Evt_Tim_ratePeriod, 1);
    PutI4(dispid::Sel_buf_samples, 65536);
    ASSERT_EQ(Refresh(), 0) << Message();
    ASSERT_TRUE(PumpUntil([&] { return !sink->calls.empty(); }, 5s)) << "no event within 5 s";
  }
  ASSERT_EQ(sink->calls.size(), 1u);
  const EventCall& lost = sink->calls[0];
  EXPECT_EQ(lost.id, dispid::OnDataLost);
  ASSERT_EQ(lost.values.size(), 6u);
  const LONG arrived = lost.values[5];
  EXPECT_GT(arrived, 0);
  EXPECT_LT(arrived, 65536);
  EXPECT_EQ(result, 13);
  EXPECT_EQ(message, "AI task 1 lost samples: Device 1 (/dev/comedi0, comedi_test)'s buffer overran after " +
                         std::to_string(arrived) + " of 65536 samples");
  EXPECT_EQ(copied, 21);
  EXPECT_EQ(copy, "Buffer 0 holds no samples: AI task 1 lost samples");

  sink->onEvent = nullptr;
  WritePacedStart();
  ASSERT_EQ(Refresh(), 0) << Message();
  ASSERT_TRUE(PumpUntil([&] { return sink->calls.size() == 2; }, 5s));
  EXPECT_EQ(sink->calls[1].id, dispid::OnBufferFilled);
}

enum class Ending { Stop, Unload, Release };

class TaskEndingTest : public ComediControlTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(TaskEndingTest, ATaskEndedMidwayRaisesNothingAndClosesTheDevice) {
  auto control = Create();
  auto sink = RecordingSink::Make();
  Advise(control.get(), sink.get());
  StartAcquisition(control.get(), kComedi);
  Pump(300ms);
  ASSERT_TRUE(sink->calls.empty());
  switch (GetParam()) {
    case Ending::Stop:
      PutI4(dispid::Req_op, 1, control.get());
      EXPECT_EQ(Refresh(control.get()), 0);
      EXPECT_EQ(Message(control.get()), "AI task 1 stopped");
      break;
    case Ending::Unload: PutText(dispid::Req_DLL_name, u"", control.get()); break;
    case Ending::Release: control = nullptr; break;
  }
  EXPECT_FALSE(DeviceFileOpen());
  // Past the moment the buffer would have been full.
  Pump(1200ms);
  EXPECT_TRUE(sink->calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Endings, TaskEndingTest, ::testing::Values(Ending::Stop, Ending::Unload, Ending::Release),
                         [](const auto& info) {
                           switch (info.param) {
                             case Ending::Stop: return "Stop";
                             case Ending::Unload: return "Unload";
                             case Ending::Release: return "Release";
                           }
                           return "Unknown";
                         });

// Runs as an unprivileged user (the kernel test's second run): the device
// file is root's alone.
TEST_F(ComediControlTest, AsUnprivilegedUserTheRefusalSaysWhichGroupToJoin) {
  ASSERT_NE(::geteuid(), 0u) << "this case runs as an unprivileged user";
  WriteInitialise(kComedi);
  EXPECT_EQ(Refresh(), 12);
  EXPECT_EQ(Message(),
            "Device 1 (/dev/comedi0) cannot be opened: Permission denied: add your user to the group "
            "iocard (sudo adduser $USER iocard), then log in again");
  EXPECT_FALSE(DeviceFileOpen());
}

}  // namespace
}  // namespace quorvane::sr::testing
