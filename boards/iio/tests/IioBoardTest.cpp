// SPDX-License-Identifier: MIT
// The IIO board against a fake libiio: which device and channel it finds,
// what it refuses and how it says so, how it paces and scales a task, and
// how the task's refills, failures and stops become its events.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "boards/iio/IioBoard.h"
#include "boards/iio/tests/FakeIio.h"
#include "boards/interface/RequestTrace.h"

namespace quorvane::sr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class IioBoardTest : public ::testing::Test {
 protected:
  void SetUp() override { fake.context.devices = FakeIio::DummyWithTrigger(); }

  IioBoard& board(std::string context = {}) {
    if (!board_) board_ = std::make_unique<IioBoard>(1, "board0", std::move(context), fake.Library());
    return *board_;
  }
  // ASSERT_TRUE needs a void function and returns from this helper alone; the calling test goes on
  // with its next line after a failure here.
  void Open(std::string context = {}) {
    const Outcome opened = board(std::move(context)).Open();
    ASSERT_TRUE(opened.Ok()) << opened.message;
  }
  void DropBoard() { board_.reset(); }

  // Declared before board_, so it is destroyed after it: a board that closes its context in its
  // destructor still finds the fake's functions.
  FakeIio fake;

 private:
  std::unique_ptr<IioBoard> board_;
};

// Open

TEST_F(IioBoardTest, OpenFindsTheDeviceByNameAndCountsItsBufferedVoltageInputs) {
  const Outcome opened = board().Open();
  ASSERT_TRUE(opened.Ok()) << opened.message;
  EXPECT_EQ(opened.message, "board0 (iio:device0) on local");
  EXPECT_THAT(fake.context.uris, ElementsAre(""));
  // voltage0 and voltage1-voltage2; not the accelerometer, nor the output.
  EXPECT_EQ(board().Limits().analogChannels, 2);
  EXPECT_EQ(board().Where(), "Device 1 (iio:board0)");
  // The context belongs to the board for as long as it lives, so its release can be counted only
  // once the board is gone.
  DropBoard();
  EXPECT_EQ(fake.context.destroyed, 1);
}

TEST_F(IioBoardTest, ARemoteDeviceIsOpenedThroughItsContextsUri) {
  const Outcome opened = board("ip:192.168.2.1").Open();
  ASSERT_TRUE(opened.Ok()) << opened.message;
  EXPECT_EQ(opened.message, "board0 (iio:device0) on ip:192.168.2.1");
  EXPECT_THAT(fake.context.uris, ElementsAre("ip:192.168.2.1"));
  EXPECT_EQ(board().Where(), "Device 1 (iio:board0@ip:192.168.2.1)");
}

TEST_F(IioBoardTest, TheDeviceIsFoundByItsIdToo) {
  // A board of its own, because the fixture's board() is fixed to the name board0.
  IioBoard byId(2, "iio:device0", {}, fake.Library());
  EXPECT_TRUE(byId.Open().Ok());
}

TEST_F(IioBoardTest, AMissingDeviceIsRefusedNamingTheDevicesThereAre) {
  IioBoard missing(1, "board9", {}, fake.Library());
  const Outcome failed = missing.Open();
  EXPECT_EQ(failed.code, Result::DeviceFailed);
  EXPECT_EQ(failed.message,
            "Device 1 (iio:board9) cannot be opened: the local context has no IIO device board9 "
            "(its devices: board0)");
  // The board is still in scope here, so it is the failed Open, not the destructor, that must have
  // closed the context.
  EXPECT_EQ(fake.context.destroyed, 1) << "the context was left open";
}

// One case: the errno that creating the context fails with, and the whole message expected for it.
// An empty context means the local one.
struct ContextFailure {
  const char* name;
  const char* context;
  int error;
  const char* message;
};

// GoogleTest finds this by the argument's type and prints the case's name instead of the struct's
// bytes.
void PrintTo(const ContextFailure& c, std::ostream* os) { *os << c.name; }

class ContextFailureTest : public IioBoardTest, public ::testing::WithParamInterface<ContextFailure> {};

TEST_P(ContextFailureTest, SaysWhatWasTriedAndLibiiosReasonAndOpensOnceTheCauseHasGone) {
  fake.context.createError = GetParam().error;
  const Outcome failed = board(GetParam().context).Open();
  EXPECT_EQ(failed.code, Result::DeviceFailed);
  EXPECT_EQ(failed.message, GetParam().message);
  // The retry uses the same board object, which shows that a failed Open leaves nothing behind
  // that would block the next one.
  fake.context.createError = 0;
  EXPECT_TRUE(board().Open().Ok()) << "the control opens again at its next request";
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Errors, ContextFailureTest,
    ::testing::Values(
        ContextFailure{"Refused", "ip:127.0.0.1", ECONNREFUSED,
                       "Device 1 (iio:board0@ip:127.0.0.1) cannot be opened: iiod at ip:127.0.0.1 cannot be reached: "
                       "Connection refused (111): is iiod running there?"},
        ContextFailure{"TimedOut", "ip:192.0.2.1", ETIMEDOUT,
                       "Device 1 (iio:board0@ip:192.0.2.1) cannot be opened: iiod at ip:192.0.2.1 cannot be reached: "
                       "Connection timed out (110): no answer within 5 s"},
        ContextFailure{"Unreachable", "ip:192.0.2.1", ENETUNREACH,
                       "Device 1 (iio:board0@ip:192.0.2.1) cannot be opened: iiod at ip:192.0.2.1 cannot be reached: "
                       "Network is unreachable (101): no route to that machine"},
        ContextFailure{"NoLocalIio", "", ENOENT,
                       "Device 1 (iio:board0) cannot be opened: this machine's IIO devices cannot be listed: No such "
                       "file or directory (2): the kernel has no IIO devices (/sys/bus/iio)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IioBoardTest, ADeviceWithoutVoltageInputIsRefused) {
  // With no channels at all the refusal is about the inputs themselves; the next test keeps the
  // channels and takes away only their buffering, which has its own message.
  fake.context.devices[0].channels.resize(0);
  const Outcome refused = board().Open();
  EXPECT_EQ(refused.code, Result::NotSupported);
  EXPECT_EQ(refused.message, "Device 1 (iio:board0) has no voltage input");
}

TEST_F(IioBoardTest, ADeviceThatCannotBufferItsVoltageInputsIsRefused) {
  for (FakeChannel& c : fake.context.devices[0].channels) c.scanElement = false;
  const Outcome refused = board().Open();
  EXPECT_EQ(refused.code, Result::NotSupported);
  EXPECT_EQ(refused.message,
            "Device 1 (iio:board0) cannot buffer its voltage inputs: its driver has no buffer support");
}

TEST_F(IioBoardTest, ALocalDeviceThisUserMayNotUseIsRefusedWithWhatToDo) {
  // The key must be the exact path the board asks about. The device node is checked as well as the
  // buffer's files in sysfs, since a capture needs both.
  fake.context.accessErrors["/dev/iio:device0"] = EACCES;
  const Outcome refused = board().Open();
  EXPECT_EQ(refused.code, Result::DeviceFailed);
  EXPECT_EQ(refused.message,
            "Device 1 (iio:board0) cannot be opened: Permission denied (/dev/iio:device0): give a group of yours the "
            "device and its files with a udev rule, then log in again (the README's \"Using a real board\" has one)");
  // The first denial is lifted so that the second Open gets past the device node and fails on the
  // buffer's enable file.
  fake.context.accessErrors.clear();
  fake.context.accessErrors["/sys/bus/iio/devices/iio:device0/buffer/enable"] = EACCES;
  EXPECT_THAT(board().Open().message, HasSubstr("(/sys/bus/iio/devices/iio:device0/buffer/enable)"));
}

TEST_F(IioBoardTest, ARemoteDevicesFilesAreIiodsToOpen) {
  // The same denial that refuses the local device must have no effect here, as the files in
  // question are on the other machine.
  fake.context.accessErrors["/dev/iio:device0"] = EACCES;
  EXPECT_TRUE(board("ip:10.0.0.2").Open().Ok());
}

TEST_F(IioBoardTest, TheDigitalReadIsRefused) {
  Open();
  // A value that is neither 0 nor 1, so that a refused read which still wrote to the caller's
  // variable would show.
  BYTE value = 7;
  const Outcome refused = board().ReadDigital(&value);
  EXPECT_EQ(refused.code, Result::NotSupported);
  EXPECT_EQ(refused.message,
            "Device 1 (iio:board0) has no digital input: an IIO device has no digital port of this kind");
  EXPECT_EQ(value, 7);
}

// The control's module is loaded by every program at start: libiio must
// wait for the first IIO device to be opened.
TEST(IioLibraryTest, IsLoadedAtTheFirstOpenNotBefore) {
  const auto loaded = [] {
    // RTLD_NOLOAD returns a handle only if the library is already in the process and never loads
    // it. Such a handle counts as one more reference, which dlclose gives back, so asking does not
    // change the answer.
    void* handle = ::dlopen("libiio.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
  };
  ASSERT_FALSE(loaded()) << "the test program itself has libiio";
  // No library is passed, so this board uses the real libiio. The machine may or may not have IIO
  // devices, which is why only the start of the message is checked below.
  IioBoard board(3, "nonexistent-board", "");
  EXPECT_FALSE(loaded());
  const Outcome failed = board.Open();
  EXPECT_TRUE(loaded());
  EXPECT_EQ(failed.code, Result::DeviceFailed);
  EXPECT_THAT(failed.message, ::testing::StartsWith("Device 3 (iio:nonexistent-board) cannot be opened: "));
}

// Paced tasks

class RecordingEvents final : public TaskEvents {
 public:
  void Filled() override { ++filled; }
  // The prefix keeps a loss from passing for a critical error when a test compares the list.
  void DataLost(LONG, std::string message) override { errors.push_back("lost: " + message); }
  void CriticalError(std::string message) override { errors.push_back(std::move(message)); }
  int filled = 0;
  std::vector<std::string> errors;
  // Counts failures as well as fills, so a wait for an event ends at once when the task fails
  // instead of running into its timeout.
  int count() const { return filled + static_cast<int>(errors.size()); }
};

// A program's acquisition: 100 samples of channel 0 at 10 ms in -10 to 10 V.
TaskSetup ProgramSetup() { return TaskSetup{1, 0, 4, 10000, 100}; }

// Adds a COM apartment to the board: the task's events reach the recorder while the test pumps
// that apartment, so a test that does not pump sees none.
class IioTaskTest : public IioBoardTest {
 protected:
  void SetUp() override {
    IioBoardTest::SetUp();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    apartment_ = com::Apartment::Current();
  }
  void TearDown() override {
    // The order matters: the task goes before the board it runs on, and both before the apartment
    // is closed.
    task.reset();
    DropBoard();
    CoUninitialize();
  }
  Outcome Start(const TaskSetup& setup = ProgramSetup()) {
    // A count of zero stands for a board not yet opened. A test that has opened a remote context
    // itself keeps it, and a second task reuses the open board.
    if (!board().Limits().analogChannels) Open();
    return board().Start(*apartment_, 1, setup, events, &task);
  }
  void StartOk(const TaskSetup& setup = ProgramSetup()) {
    const Outcome started = Start(setup);
    ASSERT_TRUE(started.Ok()) << started.message;
    ASSERT_NE(task, nullptr);
  }
  // The count is the total since the test began, not since the last wait: a second task's event
  // needs AwaitEvents(2).
  bool AwaitEvents(int count = 1) {
    return apartment_->PumpUntil([&] { return events.count() >= count; }, 5s);
  }
  void Settle() {
    ASSERT_TRUE(fake.Drained()) << "the task did not take what was delivered";
    apartment_->PumpUntil([] { return false; }, 20ms);
  }
  std::string Described() {
    // A writable array, because mkstemp replaces the X's with the name it chose. The file is then
    // opened again by path, so the descriptor is closed at once.
    char path[] = "/tmp/iio-trace-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return "no trace file";
    ::close(fd);
    {
      // The inner block destroys the trace before the file is read back.
      auto trace = RequestTrace::Open(path, 1);
      TraceLine line = trace->Line("task");
      task->Describe(line);
      trace->Write(line);
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    return text.str();
  }

  com::Apartment* apartment_ = nullptr;
  // Declared before task, so it outlives it: the task is given a reference to this recorder.
  RecordingEvents events;
  std::unique_ptr<Task> task;
};

TEST_F(IioTaskTest, StartsOneBufferOfTheOneChannelPacedByItsTrigger) {
  StartOk();
  // 10000 ticks are 10 ms, so a tick is a microsecond and the rate is 1000000 / 10000 = 100 Hz.
  EXPECT_THAT(fake.context.writes, ElementsAre("board0-trigger/sampling_frequency=100"));
  EXPECT_THAT(fake.context.buffers, ElementsAre(100u));
  EXPECT_THAT(fake.context.enabledAtBuffer, ElementsAre(ElementsAre("voltage0")));
  // libiio's own wait, and iiod's half of it, outlast the task's deadline of 3 s.
  EXPECT_THAT(fake.context.timeouts, ElementsAre(7000u));
  EXPECT_EQ(task->GetState(), Task::State::Running);
  EXPECT_THAT(Described(), HasSubstr(R"("iio_channel":"voltage0","rate_hz":100,)"
                                     R"("rate_attribute":"trigger board0-trigger's sampling_frequency",)"));
}

TEST_F(IioTaskTest, ChannelOneIsTheSecondVoltageInput) {
  TaskSetup setup = ProgramSetup();
  // The number counts the buffered voltage inputs in order, so 1 means the differential pair,
  // whatever other channels the device has.
  setup.channel = 1;
  StartOk(setup);
  EXPECT_THAT(fake.context.enabledAtBuffer, ElementsAre(ElementsAre("voltage1-voltage2")));
}

TEST_F(IioTaskTest, FillsFromTheRefillsAndConvertsByTheIioAbi) {
  StartOk();
  std::vector<std::uint16_t> samples(100, 73);
  samples[1] = 0;
  samples[2] = 0x1FFF;      // the top of 13 bits
  // 0xE005 masked to 13 bits (0x1FFF) leaves 5.
  samples[3] = 0xE000 | 5;  // bits above the format's are not the sample's
  fake.Deliver(samples);
  ASSERT_TRUE(AwaitEvents());
  EXPECT_EQ(events.filled, 1);
  EXPECT_EQ(task->GetState(), Task::State::Filled);
  EXPECT_EQ(fake.context.buffersDestroyed, 1) << "the device stays held by a buffer of a filled task";
  EXPECT_EQ(fake.context.timeouts.back(), 5000u) << "the context keeps the task's long wait";

  // One element more than the task has samples: the copy must return 100 and leave the last one at
  // -99.
  std::vector<float> volts(101, -99.0f);
  ASSERT_EQ(task->CopyVolts(volts), 100u);
  // (raw + offset) * scale in millivolts.
  EXPECT_FLOAT_EQ(volts[0], static_cast<float>((73 + 7) * 0.001333 / 1000));
  EXPECT_FLOAT_EQ(volts[1], static_cast<float>(7 * 0.001333 / 1000));
  EXPECT_FLOAT_EQ(volts[2], static_cast<float>((8191 + 7) * 0.001333 / 1000));
  EXPECT_FLOAT_EQ(volts[3], static_cast<float>((5 + 7) * 0.001333 / 1000));
  EXPECT_EQ(volts[100], -99.0f);
}

TEST_F(IioTaskTest, ASignedChannelIsSignExtended) {
  TaskSetup setup = ProgramSetup();
  setup.channel = 1;
  StartOk(setup);
  // The top bit of the 12 is set, so 4095 stands for 4095 - 4096 = -1. This channel has no offset,
  // and the result is negative.
  fake.Deliver(std::vector<std::uint16_t>(100, 0x0FFF));  // -1 in 12 bits
  ASSERT_TRUE(AwaitEvents());
  std::vector<float> volts(100);
  ASSERT_EQ(task->CopyVolts(volts), 100u);
  EXPECT_FLOAT_EQ(volts[0], static_cast<float>(-1 * 1.344e-06 / 1000));
}

TEST_F(IioTaskTest, AFixedScaleIsUsedAsItIsAndTheTraceSaysItsRange) {
  StartOk();
  // 13 bits from offset 7 at 0.001333 mV a step.
  EXPECT_THAT(Described(), HasSubstr(R"("range":"9.331e-06 to 0.01093 V","scale":0.001333,"offset":7)"));
}

class ScaleTest : public IioTaskTest {
 protected:
  void SetUp() override {
    // Changed after the base SetUp and before any Start, since the board reads the channel when it
    // opens.
    IioTaskTest::SetUp();
    // A 16-bit converter of two ranges, 10 V and 5 V either side of zero.
    FakeChannel& c = fake.context.devices[0].channels[0];
    // Signed 16 bits reach 32768 steps either side: 32768 * 0.305175 mV is about 10 V, and 32768 *
    // 0.152587 mV about 5 V. Without an offset attribute both ranges are centred on zero.
    c.format = {16, 16, 0, true, true, false, true, 0.305175, 1};
    c.attributes = {{"raw", "0"}, {"scale", "0.305175"}, {"scale_available", "0.305175 0.152587"}};
  }
};

TEST_F(ScaleTest, TheGainCodesRangeChoosesTheScaleOfTheSameEnds) {
  TaskSetup setup = ProgramSetup();
  setup.gainCode = 5;  // -5 to 5 V
  StartOk(setup);
  // Contains rather than ElementsAre, because the start also writes the sampling frequency.
  EXPECT_THAT(fake.context.writes, ::testing::Contains("voltage0/scale=0.152587"));
  EXPECT_THAT(Described(), HasSubstr(R"("range":"-5 to 5 V","scale":0.152587)"));
}

TEST_F(ScaleTest, ACodeWithoutItsRangeIsRefusedNamingTheRangesThereAre) {
  TaskSetup setup = ProgramSetup();
  setup.gainCode = 0;  // 0 to 10 V
  const Outcome refused = Start(setup);
  EXPECT_EQ(refused.code, Result::BadGainCode);
  EXPECT_EQ(refused.message,
            "Device 1 (iio:board0) has no range of 0 to 10 V (gain code 0): the ranges of voltage0 are -10 to 10 V, "
            "-5 to 5 V");
  // The range is settled before a buffer is created, so a refusal never takes hold of the device.
  EXPECT_THAT(fake.context.buffers, IsEmpty());
}

TEST_F(IioTaskTest, ARateTheDriverWouldChangeIsRefusedWithWhatItOffersAndPutBack) {
  // 3000 ticks ask for 1000000 / 3000 = 333.333333 Hz. The driver reads back 333, which is 1000000
  // / 333 = 3003.003003 ticks, so the pace would differ from the one asked for. The second write
  // restores the earlier 100 Hz.
  fake.context.rateReadsBack = 333;
  TaskSetup setup = ProgramSetup();
  setup.periodTicks = 3000;
  const Outcome refused = Start(setup);
  EXPECT_EQ(refused.code, Result::BadTiming);
  EXPECT_EQ(refused.message,
            "Device 1 (iio:board0) cannot pace at 3000 ticks (333.333333 Hz): its trigger board0-trigger's "
            "sampling_frequency offers 333 Hz (3003.003003 ticks) instead");
  EXPECT_THAT(fake.context.writes,
              ElementsAre("board0-trigger/sampling_frequency=333.333333", "board0-trigger/sampling_frequency=100"));
  EXPECT_THAT(fake.context.buffers, IsEmpty());
}

TEST_F(IioTaskTest, ARateTheDriverRefusesIsRefusedWithItsReason) {
  fake.context.writeErrors["board0-trigger/sampling_frequency"] = EINVAL;
  const Outcome refused = Start();
  EXPECT_EQ(refused.code, Result::BadTiming);
  EXPECT_EQ(refused.message,
            "Device 1 (iio:board0) cannot pace at 10000 ticks (100 Hz): its trigger board0-trigger's "
            "sampling_frequency does not take 100 Hz (Invalid argument (22))");
}

TEST_F(IioTaskTest, ADeviceWithoutTriggerOrRateIsRefused) {
  // The trigger is still among the context's devices with its rate, but it is no longer attached,
  // so its rate must not be used.
  fake.context.devices[0].currentTrigger = -1;
  const Outcome refused = Start();
  EXPECT_EQ(refused.code, Result::BadTiming);
  EXPECT_EQ(refused.message,
            "Device 1 (iio:board0) cannot pace at 10000 ticks (100 Hz): neither it nor its trigger has a "
            "sampling_frequency (attach a trigger that has one, such as an hrtimer trigger)");
}

TEST_F(IioTaskTest, ADeviceThatKeepsTimeItselfIsPacedByItsOwnRate) {
  fake.context.devices[0].currentTrigger = -1;
  fake.context.devices[0].attributes["sampling_frequency"] = "1000";
  StartOk();
  EXPECT_THAT(fake.context.writes, ElementsAre("board0/sampling_frequency=100"));
}

struct BufferFailure {
  const char* name;
  int error;
  const char* message;
};

void PrintTo(const BufferFailure& c, std::ostream* os) { *os << c.name; }

class BufferFailureTest : public IioTaskTest, public ::testing::WithParamInterface<BufferFailure> {};

TEST_P(BufferFailureTest, ABufferThatCannotBeCreatedFailsTheStart) {
  fake.context.bufferError = GetParam().error;
  const Outcome failed = Start();
  EXPECT_EQ(failed.code, Result::DeviceFailed);
  EXPECT_EQ(failed.message, GetParam().message);
  // A start that fails must leave the caller's pointer null, so there is no half-started task to
  // stop.
  EXPECT_EQ(task, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BufferFailureTest,
    ::testing::Values(BufferFailure{"Busy", EBUSY,
                                    "Device 1 (iio:board0) is busy with another program's capture: Device or "
                                    "resource busy (16)"},
                      BufferFailure{
                          "PermissionDenied", EACCES,
                          "Device 1 (iio:board0) cannot start a buffered capture of voltage0: Permission "
                          "denied (13): give a group of yours the device and its files with a udev rule, then "
                          "log in again"},
                      BufferFailure{"NoTriggerAttached", EINVAL,
                                    "Device 1 (iio:board0) cannot start a buffered capture of voltage0: Invalid "
                                    "argument (22)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IioTaskTest, AFailedRefillEndsTheTaskWithLibiiosReason) {
  StartOk();
  // The error is given as a positive errno; the refill returns it negated, as libiio does.
  fake.FailRefills(EPIPE);
  ASSERT_TRUE(AwaitEvents());
  EXPECT_THAT(events.errors, ElementsAre("Device 1 (iio:board0) failed after 0 of 100 samples: Broken pipe (32)"));
  EXPECT_EQ(task->GetState(), Task::State::Stopped);
  EXPECT_EQ(fake.context.buffersDestroyed, 1);
  std::vector<float> out(100);
  EXPECT_EQ(task->CopyVolts(out), 0u);
}

// libiio writes to iiod with plain send(): a connection iiod closed raises
// SIGPIPE in whichever thread writes, which must not end the program.
TEST_F(IioTaskTest, ASigpipeFromALostConnectionDoesNotEndTheProgram) {
  fake.context.sigpipeOnRefill = true;
  fake.context.sigpipeOnClose = true;
  // Opened here first, so that StartOk finds the board open and does not try to open it again.
  Open("ip:10.0.0.2");
  StartOk();
  fake.Deliver(std::vector<std::uint16_t>(100, 1));
  ASSERT_TRUE(AwaitEvents());
  EXPECT_EQ(events.filled, 1);
  // Closing the buffer and the context also writes to the connection, so both are destroyed inside
  // the test, before the pending signals are looked at.
  task.reset();
  DropBoard();
  EXPECT_EQ(fake.context.destroyed, 1);
  sigset_t pending;
  // A blocked SIGPIPE stays pending, and would end the program as soon as it was unblocked;
  // surviving this far is therefore not enough, and none may be left.
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "a SIGPIPE was left for the program";
}

TEST_F(IioTaskTest, AStopCancelsTheBufferAndReportsNothing) {
  StartOk();
  task->Stop();
  // Checked with no pumping in between: the cancel and the destruction of the buffer are complete
  // when Stop returns.
  EXPECT_EQ(fake.context.cancels, 1);
  EXPECT_EQ(fake.context.buffersDestroyed, 1);
  EXPECT_EQ(task->GetState(), Task::State::Stopped);
  fake.Deliver(std::vector<std::uint16_t>(100, 1));
  // Gives an event that was wrongly posted the time to arrive before the count is checked.
  apartment_->PumpUntil([] { return false; }, 20ms);
  EXPECT_EQ(events.count(), 0);
}

TEST_F(IioTaskTest, ATaskDestroyedOnAnotherThreadIsNeverCalledAgain) {
  StartOk();
  // The join means the destructor has finished on the other thread. The pump below then runs
  // whatever was queued for the apartment, which must not touch the destroyed task.
  std::thread([this] { task.reset(); }).join();
  EXPECT_EQ(fake.context.cancels, 1);
  EXPECT_EQ(fake.context.buffersDestroyed, 1);
  apartment_->PumpUntil([] { return false; }, 20ms);
  EXPECT_EQ(events.count(), 0);
}

// A refill takes the whole buffer at once: until the deadline the scans
// that came wait in the kernel's buffer, which says how many there are.
TEST_F(IioTaskTest, ABoardThatStopsSendingEndsTheTaskAtItsDeadlineSayingHowManySamplesCame) {
  fake.context.devices[0].bufferAttributes["data_available"] = "37";
  com::ManualClock clock;
  // Set before the start, so that the deadline is reckoned on this clock; time then moves only by
  // Advance, and 2999 ms and 3000 ms can be told apart exactly.
  com::SetApartmentClock(&clock);
  StartOk();
  clock.Advance(2999ms);
  apartment_->RunPending();
  EXPECT_EQ(events.count(), 0) << "ended before its deadline";
  clock.Advance(1ms);
  apartment_->RunPending();
  EXPECT_THAT(events.errors, ElementsAre("Device 1 (iio:board0) stopped sending: 37 of 100 samples came in 3 s"));
  EXPECT_EQ(fake.context.cancels, 1);
  EXPECT_EQ(fake.context.buffersDestroyed, 1);
  // The clock is a local variable, so the apartment must let go of it before the test returns and
  // TearDown runs.
  com::SetApartmentClock(nullptr);
}

// Through iiod the scans wait on the other machine, and asking there could
// wait for the network that was lost: none have come here.
TEST_F(IioTaskTest, ARemoteBoardThatStopsSendingSaysNoneCameHere) {
  // Set to the same 37 as in the local test, so that a board which did ask the remote device would
  // be caught by the message.
  fake.context.devices[0].bufferAttributes["data_available"] = "37";
  com::ManualClock clock;
  com::SetApartmentClock(&clock);
  Open("ip:10.0.0.2");
  StartOk();
  clock.Advance(3s);
  apartment_->RunPending();
  EXPECT_THAT(events.errors,
              ElementsAre("Device 1 (iio:board0@ip:10.0.0.2) stopped sending: 0 of 100 samples came in 3 s"));
  com::SetApartmentClock(nullptr);
}

TEST_F(IioTaskTest, TheNextTaskStartsOnceTheLastHasFilled) {
  StartOk();
  fake.Deliver(std::vector<std::uint16_t>(100, 2));
  ASSERT_TRUE(AwaitEvents());
  // The filled task is dropped first, while the board stays open; the second start must then
  // create a new buffer, hence two in all.
  task.reset();
  StartOk();
  fake.Deliver(std::vector<std::uint16_t>(100, 3));
  ASSERT_TRUE(AwaitEvents(2));
  EXPECT_EQ(events.filled, 2);
  EXPECT_EQ(fake.context.buffers.size(), 2u);
}

}  // namespace
}  // namespace quorvane::sr::testing
