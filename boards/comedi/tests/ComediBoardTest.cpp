// SPDX-License-Identifier: MIT
// The comedi board against a fake comedilib: what it asks of the library,
// which subdevice and range it picks, what it refuses and how it says so,
// and how a task turns the device file's data and errors into its events.

#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "boards/comedi/ComediBoard.h"
#include "boards/comedi/tests/FakeComedi.h"
#include "boards/interface/RequestTrace.h"
#include "platform/com/tests/Support.h"

namespace quorvane::sr::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kPath = "/dev/comedi0";

// The base of the tests that use the fake. A test sets up fake.device first and then calls Open or
// board(), which makes the board at its first use. fake is declared before board_ and so outlives
// it, which matters because the board closes its device through the fake's table when it is
// destroyed.
class ComediBoardTest : public ::testing::Test {
 protected:
  ComediBoard& board() {
    if (!board_) board_ = std::make_unique<ComediBoard>(1, kPath, fake.Library());
    return *board_;
  }
  // An ASSERT leaves only the function it stands in: after a failed Open the calling test is
  // marked as failed but goes on.
  void Open() {
    const Outcome opened = board().Open();
    ASSERT_TRUE(opened.Ok()) << opened.message;
  }
  // Lets a test see the device being closed while the fake is still there to ask.
  void DropBoard() { board_.reset(); }

  FakeComedi fake;

 private:
  std::unique_ptr<ComediBoard> board_;
};

// Open

TEST_F(ComediBoardTest, OpenNamesBoardDriverAndFileAndCountsTheAnalogChannels) {
  // The analog input stands second, so the 16 expected below shows that the channels are counted
  // on the subdevice found by its type and not on subdevice 0, which has 2.
  fake.device.subdevices = {{COMEDI_SUBD_AO, 2}, {COMEDI_SUBD_AI, 16}};
  const Outcome opened = board().Open();
  EXPECT_TRUE(opened.Ok());
  EXPECT_EQ(opened.message, "fakeboard (fakedriver) on /dev/comedi0");
  EXPECT_EQ(board().Limits().analogChannels, 16);
  EXPECT_EQ(board().Limits().minPeriodTicks, 1);
  EXPECT_EQ(board().Where(), "Device 1 (/dev/comedi0, fakeboard)");
  EXPECT_TRUE(fake.device.open);
  DropBoard();
  EXPECT_FALSE(fake.device.open);
  EXPECT_EQ(fake.device.closes, 1);
}

// comedilib's open would wait as long as the file's open waits.
TEST_F(ComediBoardTest, APathThatIsNoComediDeviceIsRefusedBeforeComedilibOpensIt) {
  fake.device.deviceProblem = "is not a comedi device: it is not a character device";
  const Outcome refused = board().Open();
  EXPECT_EQ(refused.code, Result::DeviceFailed);
  EXPECT_EQ(refused.message, "Device 1 (/dev/comedi0) is not a comedi device: it is not a character device");
  EXPECT_FALSE(fake.device.open);
  // Nothing was opened, so there is nothing to close either: a close here would be given a device
  // the library never handed out.
  EXPECT_EQ(fake.device.closes, 0);
}

struct PathCase {
  const char* name;
  const char* path;
  // MatchesRegex wants the whole text to match, not a part of it, and parentheses meant literally
  // have to be escaped.
  const char* problem;  // a regular expression
};

// GoogleTest finds PrintTo through the parameter's namespace and prints the case's name with it;
// without it, the report would show the struct's raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// Needs neither fake nor board: it calls the real ComediDeviceProblem on files of the machine the
// test runs on.
class DevicePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePathTest, OnlyACharacterDeviceOfComedisMajorIsOne) {
  const PathCase& c = GetParam();
  const std::optional<std::string> problem = ComediDeviceProblem(c.path);
  // Must be an ASSERT, since problem is dereferenced next.
  ASSERT_TRUE(problem.has_value()) << "this machine has no comedi device at " << c.path;
  EXPECT_THAT(*problem, ::testing::MatchesRegex(c.problem));
}

// The cases go through the function's checks in their order: stat fails, the mode is not a
// character device's, the major number is another's. The names become part of the test names, so
// they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, DevicePathTest,
    ::testing::Values(PathCase{"Missing", "/nonexistent/comedi0", "cannot be opened: No such file or directory"},
                      PathCase{"RegularFile", "/proc/self/status",
                               "is not a comedi device: it is not a character device"},
                      PathCase{"Folder", "/dev", "is not a comedi device: it is not a character device"},
                      // /dev/null is the memory driver's, major 1: never comedi's, whether the kernel has
                      // comedi or not.
                      PathCase{"AnotherDriversDevice", "/dev/null",
                               "is not a comedi device: its major number is 1, comedi's is [0-9]+|cannot be used: "
                               "the kernel has no comedi driver \\(/proc/devices lists none\\)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenFailure {
  const char* name;
  int error;
  const char* message;
};

void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }

// ComediBoardTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class OpenFailureTest : public ComediBoardTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, SaysWhyWithTheFileAndOpensOnceTheCauseHasGone) {
  fake.device.openError = GetParam().error;
  const Outcome failed = board().Open();
  EXPECT_EQ(failed.code, Result::DeviceFailed);
  EXPECT_EQ(failed.message, GetParam().message);

  // The same board object is opened again, so a failed Open must leave nothing behind that keeps
  // the next one from succeeding.
  fake.device.openError = 0;
  EXPECT_TRUE(board().Open().Ok()) << "the control opens again at its next request";
}

// Only the permission error carries advice after the system's text; the missing file shows the
// plain form.
INSTANTIATE_TEST_SUITE_P(
    Errors, OpenFailureTest,
    ::testing::Values(OpenFailure{"PermissionDenied", EACCES,
                                  "Device 1 (/dev/comedi0) cannot be opened: Permission denied: add your user to "
                                  "the group iocard (sudo adduser $USER iocard), then log in again"},
                      OpenFailure{"NoSuchFile", ENOENT,
                                  "Device 1 (/dev/comedi0) cannot be opened: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComediBoardTest, ABoardWithoutAnalogInputIsRefusedAndClosed) {
  fake.device.subdevices = {{COMEDI_SUBD_AO, 2}, {COMEDI_SUBD_DI, 8}};
  const Outcome refused = board().Open();
  EXPECT_EQ(refused.code, Result::NotSupported);
  EXPECT_EQ(refused.message, "Device 1 (/dev/comedi0, fakeboard) has no analog input");
  EXPECT_FALSE(fake.device.open);
  // The device has to be open before its subdevices can be looked at, so this refusal, unlike that
  // of a bad path, owes one close.
  EXPECT_EQ(fake.device.closes, 1);
}

// The control's module is loaded by every program at start: comedilib must
// wait for the first comedi device to be opened.
TEST(ComediLibraryTest, IsLoadedAtTheFirstOpenNotBefore) {
  const auto loaded = [] {
    // RTLD_NOLOAD gives a handle only if the library is already in the process. That handle counts
    // as a reference, so it is closed again to leave the count as it was.
    void* handle = ::dlopen("libcomedi.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
  };
  // The library stays loaded once a board without a table of its own has been opened, so this test
  // needs a process in which that has not happened yet, and it cannot pass twice in one process.
  ASSERT_FALSE(loaded()) << "the test program itself has comedilib";
  // The constructor without a table, so Open goes to the real comedilib, which has to be installed
  // where this test runs.
  ComediBoard board(3, "/nonexistent/comedi3");
  EXPECT_FALSE(loaded());
  const Outcome failed = board.Open();
  // The library is loaded even though the path is refused, because the check of the path is itself
  // reached through the table.
  EXPECT_TRUE(loaded());
  EXPECT_EQ(failed.code, Result::DeviceFailed);
  EXPECT_EQ(failed.message, "Device 3 (/nonexistent/comedi3) cannot be opened: No such file or directory");
}

// Digital port 0

struct DigitalCase {
  const char* name;
  std::vector<FakeSubdevice> subdevices;
  // What the subdevice's lines carry, wider than a byte in some cases to show that the port is cut
  // to eight bits.
  unsigned bits;
  BYTE value;
  // The index in subdevices of the one that must be read.
  unsigned readSubdevice;
  std::vector<unsigned> inputs;  // channels configured as inputs
};

void PrintTo(const DigitalCase& c, std::ostream* os) { *os << c.name; }

class DigitalPortTest : public ComediBoardTest, public ::testing::WithParamInterface<DigitalCase> {};

TEST_P(DigitalPortTest, ReadsEightBitsOfTheFirstDigitalInputOfEitherKind) {
  const DigitalCase& c = GetParam();
  fake.device.subdevices = c.subdevices;
  fake.device.digitalBits = c.bits;
  Open();
  // Two reads, because the first may configure channels and the second must not do it again;
  // inputs names each channel once.
  for (int read = 0; read < 2; ++read) {
    // Cleared for each read, so the second cannot pass on the first one's answer.
    BYTE value = 0;
    const Outcome outcome = board().ReadDigital(&value);
    ASSERT_TRUE(outcome.Ok()) << outcome.message;
    EXPECT_EQ(value, c.value) << "read " << read;
  }
  EXPECT_THAT(fake.device.readSubdevices, ElementsAre(c.readSubdevice, c.readSubdevice));
  EXPECT_THAT(fake.device.configuredInputs, ElementsAreArray(c.inputs)) << "configured once, before the first read";
}

const std::vector<unsigned> kEightInputs = {0, 1, 2, 3, 4, 5, 6, 7};

// The first two cases keep the low byte: 0x3A5 gives 0xA5 and 0x15A gives 0x5A. NarrowIO has 3
// channels, so 0xFF becomes 0x07 and channels 0 to 2 are configured. IOBeforeInput and
// InputBeforeIO show that position decides between the two kinds and that a pure output is passed
// over. A pure input needs no configuring, hence the empty lists; of 24 I/O channels only the
// port's eight are touched.
INSTANTIATE_TEST_SUITE_P(
    Boards, DigitalPortTest,
    ::testing::Values(
        DigitalCase{"DigitalInput", {{COMEDI_SUBD_AI, 8}, {COMEDI_SUBD_DI, 16}}, 0x3A5, 0xA5, 1, {}},
        DigitalCase{"DigitalIO", {{COMEDI_SUBD_AI, 8}, {COMEDI_SUBD_DIO, 24}}, 0x15A, 0x5A, 1, kEightInputs},
        DigitalCase{"IOBeforeInput",
                    {{COMEDI_SUBD_AI, 8}, {COMEDI_SUBD_DO, 8}, {COMEDI_SUBD_DIO, 8}, {COMEDI_SUBD_DI, 8}},
                    0x81,
                    0x81,
                    2,
                    kEightInputs},
        DigitalCase{
            "InputBeforeIO", {{COMEDI_SUBD_AI, 8}, {COMEDI_SUBD_DI, 8}, {COMEDI_SUBD_DIO, 8}}, 0x42, 0x42, 1, {}},
        DigitalCase{"NarrowIO", {{COMEDI_SUBD_AI, 8}, {COMEDI_SUBD_DIO, 3}}, 0xFF, 0x07, 1, {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComediBoardTest, ABoardWithoutDigitalInputSaysSo) {
  fake.device.subdevices = {{COMEDI_SUBD_AI, 8}, {COMEDI_SUBD_AO, 8}, {COMEDI_SUBD_DO, 8}};
  Open();
  BYTE value = 7;
  const Outcome refused = board().ReadDigital(&value);
  EXPECT_EQ(refused.code, Result::NotSupported);
  EXPECT_EQ(refused.message, "Device 1 (/dev/comedi0, fakeboard) has no digital input");
  EXPECT_EQ(value, 7) << "nothing was read";
}

TEST_F(ComediBoardTest, ADriverErrorOfTheDigitalReadIsTheDevicesFailure) {
  fake.device.subdevices = {{COMEDI_SUBD_AI, 8}, {COMEDI_SUBD_DI, 8}};
  // Set before Open, which succeeds all the same: the error comes out at the read.
  fake.device.digitalError = EIO;
  Open();
  BYTE value = 0;
  const Outcome failed = board().ReadDigital(&value);
  EXPECT_EQ(failed.code, Result::DeviceFailed);
  EXPECT_EQ(failed.message,
            "Device 1 (/dev/comedi0, fakeboard) cannot read its digital input (subdevice 1): Input/output error");
}

TEST_F(ComediBoardTest, AChannelThatCannotBeMadeAnInputFailsTheReadAndIsTriedAgain) {
  fake.device.subdevices = {{COMEDI_SUBD_AI, 8}, {COMEDI_SUBD_DIO, 8}};
  // Open succeeds with this set, because the channels are made inputs by the first ReadDigital and
  // not by Open; a board used for analog tasks alone leaves its digital I/O as it was.
  fake.device.configError = EPERM;
  Open();
  BYTE value = 0;
  const Outcome failed = board().ReadDigital(&value);
  EXPECT_EQ(failed.code, Result::DeviceFailed);
  EXPECT_EQ(failed.message,
            "Device 1 (/dev/comedi0, fakeboard) cannot make channel 0 of its digital I/O "
            "(subdevice 1) an input: Operation not permitted");
  EXPECT_THAT(fake.device.readSubdevices, IsEmpty()) << "read before its channels are inputs";

  fake.device.configError = 0;
  EXPECT_TRUE(board().ReadDigital(&value).Ok());
  // The failed attempt must not count as done: the second read goes through all eight channels
  // before it reads.
  EXPECT_THAT(fake.device.configuredInputs, ElementsAreArray(kEightInputs));
}

// Paced tasks

class RecordingEvents final : public TaskEvents {
 public:
  // These counters need no lock: the task's thread posts its end, and the apartment makes the call
  // while the test's own thread pumps it.
  void Filled() override { ++filled; }
  void DataLost(LONG bufElement, std::string message) override {
    lost.push_back(bufElement);
    errors.push_back(std::move(message));
  }
  void CriticalError(std::string message) override { errors.push_back(std::move(message)); }

  int filled = 0;
  std::vector<LONG> lost;
  std::vector<std::string> errors;  // of both kinds
  // lost is left out on purpose: DataLost also puts its message into errors, so adding lost would
  // count that event twice.
  int count() const { return filled + static_cast<int>(errors.size()); }
};

// A program's acquisition: 100 samples of channel 0 at 10 ms in -10 to 10 V.
TaskSetup ProgramSetup() { return TaskSetup{1, 0, 4, 10000, 100}; }

class ComediTaskTest : public ComediBoardTest {
 protected:
  // Makes the test's thread a COM apartment, to which the task posts its end, and opens the board.
  // What a test sets in fake.device afterwards still takes effect where the board asks the library
  // for it in Start.
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    apartment_ = com::Apartment::Current();
    Open();
  }
  void TearDown() override {
    // The order matters: the task uses the device that the board owns, so it goes first, and both
    // go before the apartment they were started in.
    task.reset();
    DropBoard();
    CoUninitialize();
  }

  Outcome Start(const TaskSetup& setup = ProgramSetup()) { return board().Start(*apartment_, 1, setup, events, &task); }
  void StartOk(const TaskSetup& setup = ProgramSetup()) {
    const Outcome started = Start(setup);
    ASSERT_TRUE(started.Ok()) << started.message;
    ASSERT_NE(task, nullptr);
  }
  // The task's thread posts its end: waits for count events (false after a
  // few seconds).
  bool AwaitEvents(int count = 1) {
    // count is the total since the test began, not the number of new events: a test that runs a
    // second task waits for 2.
    return apartment_->PumpUntil([&] { return events.count() >= count; }, std::chrono::seconds(5));
  }
  // Once the task's thread has read what was delivered, whatever it would
  // report has been posted, and the apartment has run it.
  void Settle() {
    // Drained tells whether the task's thread has taken what was delivered. The condition below
    // stays false, so the apartment is pumped for the whole 20 ms, in which an event that should
    // not come would show.
    ASSERT_TRUE(fake.Drained()) << "the task did not read what was delivered";
    apartment_->PumpUntil([] { return false; }, std::chrono::milliseconds(20));
  }

  // The task's start line in the trace, as the control writes it.
  std::string Described() {
    char path[] = "/tmp/comedi-trace-XXXXXX";
    // mkstemp creates the file to reserve its name. The descriptor is closed at once, since the
    // trace opens the path itself.
    const int fd = ::mkstemp(path);
    if (fd < 0) return "no trace file";
    ::close(fd);
    {
      // The trace lives in a block of its own, so it has been destroyed by the time the file is
      // read back.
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

  std::vector<float> Volts() {
    // One element more than the task has samples, so a copy that went past the task's 100 would
    // show in the size: CopyVolts takes the smaller of 101 and 100. A task that is not filled
    // copies 0 and the result is empty, so tests make sure of the fill before they index it.
    std::vector<float> volts(static_cast<std::size_t>(ProgramSetup().samples) + 1, -99.0f);
    volts.resize(task->CopyVolts(volts));
    return volts;
  }

  com::Apartment* apartment_ = nullptr;
  // The task keeps a reference to events, so events is declared before it and outlives it.
  RecordingEvents events;
  std::unique_ptr<Task> task;
};

TEST_F(ComediTaskTest, RunsTheCommandTheDriverTakesAsAsked) {
  StartOk();
  ASSERT_EQ(fake.device.commands.size(), 1u);
  const comedi_cmd& c = fake.device.commands[0];
  // The period is 10000 ticks of 1000 ns, hence the timer's 10000000 ns. Each scan converts one
  // channel, so the stop count is the number of samples.
  EXPECT_EQ(CommandText(c),
            "start now 0, scan_begin follow 0, convert timer 10000000, scan_end count 1, stop count 100");
  EXPECT_EQ(c.subdev, 0u);
  EXPECT_EQ(c.chanlist_len, 1u);
  // A comedi_cmd holds just a pointer to its channel list, which lives in the task's plan, so the
  // packed channel, range and reference are compared from the fake's separate chanlists.
  EXPECT_EQ(fake.device.chanlists[0], CR_PACK(0, 0, AREF_GROUND));
  EXPECT_THAT(Described(),
              HasSubstr(R"("subdevice":0,"range":0,"command":"start now 0, scan_begin follow 0, convert timer )"
                        R"(10000000, scan_end count 1, stop count 100","volts":"comedi_to_phys")"));
  EXPECT_EQ(task->GetState(), Task::State::Running);
}

TEST_F(ComediTaskTest, IsDueWhenTheLastSampleIsTaken) {
  // The two clock readings enclose the one the task takes at its start, so the due time is checked
  // without knowing that moment: 100 samples at 10 ms are one second.
  const auto before = apartment_->Now();
  StartOk();
  const auto after = apartment_->Now();
  EXPECT_GE(task->Due(), before + std::chrono::seconds(1));
  EXPECT_LE(task->Due(), after + std::chrono::seconds(1));
}

struct RangeCase {
  SHORT gainCode;
  // An index into the list that RangeTest::SetUp gives the fake.
  unsigned rangeIndex;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << "gain code " << c.gainCode; }

class RangeTest : public ComediTaskTest, public ::testing::WithParamInterface<RangeCase> {
 protected:
  void SetUp() override {
    // Set before the base opens the board, so the list is in place whenever the board asks. Index
    // 2 has the same ends as index 3 but is in milliamperes: a search by the ends alone would
    // answer 2 for gain code 0 instead of 3. No range runs from -2.5 to 2.5 V, which the refusal
    // test below relies on.
    fake.device.ranges = {{-10, 10, UNIT_volt}, {-5, 5, UNIT_volt}, {0, 10, UNIT_mA},
                          {0, 10, UNIT_volt},   {0, 5, UNIT_volt},  {-1.25, 1.25, UNIT_volt}};
    ComediTaskTest::SetUp();
  }
};

TEST_P(RangeTest, TheGainCodeNamesTheRangeOfTheSameEndsInVolts) {
  TaskSetup setup = ProgramSetup();
  // Not channel 0, so the packed value also shows that the setup's channel reaches the command.
  setup.channel = 3;
  setup.gainCode = GetParam().gainCode;
  StartOk(setup);
  ASSERT_EQ(fake.device.chanlists.size(), 1u);
  EXPECT_EQ(fake.device.chanlists[0], CR_PACK(3, GetParam().rangeIndex, AREF_GROUND));
  EXPECT_THAT(Described(), HasSubstr("\"range\":" + std::to_string(GetParam().rangeIndex) + ","));
}

// Read against the list in SetUp: code 4 is -10 to 10 V, 5 is -5 to 5 V, 0 is 0 to 10 V, 1 is 0 to
// 5 V and 7 is -1.25 to 1.25 V.
INSTANTIATE_TEST_SUITE_P(Codes, RangeTest,
                         ::testing::Values(RangeCase{4, 0}, RangeCase{5, 1}, RangeCase{0, 3}, RangeCase{1, 4},
                                           RangeCase{7, 5}),
                         [](const auto& info) { return "Code" + std::to_string(info.param.gainCode); });

// A plain TEST_F that borrows the fixture for its ranges. It runs without a parameter, so GetParam
// must not be called here.
TEST_F(RangeTest, ACodeWithoutItsRangeIsRefusedNamingTheRangesThereAre) {
  TaskSetup setup = ProgramSetup();
  setup.gainCode = 6;  // -2.5 to 2.5 V
  const Outcome refused = Start(setup);
  EXPECT_EQ(refused.code, Result::BadGainCode);
  // The milliampere range is missing from the list on purpose, since no gain code can name it.
  EXPECT_EQ(refused.message,
            "Device 1 (/dev/comedi0, fakeboard) has no range of -2.5 to 2.5 V (gain code 6): the board's ranges on "
            "channel 0 are -10 to 10 V, -5 to 5 V, 0 to 10 V, 0 to 5 V, -1.25 to 1.25 V");
  EXPECT_EQ(task, nullptr);
  EXPECT_THAT(fake.device.commands, IsEmpty());
}

struct RefusalCase {
  const char* name;
  // The first three numbers describe the fake's driver: its shortest period, the step of its clock
  // and the longest stop count it takes. The next two are what the task asks for.
  unsigned fastestNs;
  unsigned stepNs;
  unsigned maxScans;
  LONG periodTicks;
  LONG samples;
  Result code;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ComediTaskTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ACommandTheDriverWouldChangeIsNotStarted) {
  const RefusalCase& c = GetParam();
  // Set once the board is open, so the board has to ask the driver about its limits when a task
  // starts and cannot keep answers from Open.
  fake.device.fastestNs = c.fastestNs;
  fake.device.stepNs = c.stepNs;
  fake.device.maxScans = c.maxScans;
  TaskSetup setup = ProgramSetup();
  setup.periodTicks = c.periodTicks;
  setup.samples = c.samples;
  const Outcome refused = Start(setup);
  EXPECT_EQ(refused.code, c.code);
  EXPECT_EQ(refused.message, c.message);
  EXPECT_EQ(task, nullptr);
  // The refusal has to come from testing the command: none may have been issued to the device.
  EXPECT_THAT(fake.device.commands, IsEmpty());
}

// TooFast asks for 5000 ns of a driver that needs 10000. OffItsClock asks for 10000 ns on a 3000
// ns clock, whose nearest step is 9000. TooManySamples wants 2000 scans where 1000 is the most.
// BeyondComedisTimers asks for 5000000000 ns; cut to comedi's 32 bits that would be 705032704 ns,
// a period the driver might well accept, so it is refused by its full value. The limit of 1u << 24
// scans is far above the 100 asked for and plays no part.
INSTANTIATE_TEST_SUITE_P(
    Drivers, RefusalTest,
    ::testing::Values(
        RefusalCase{"TooFast", 10000, 1000, 1u << 24, 5, 100, Result::BadTiming,
                    "Device 1 (/dev/comedi0, fakeboard) cannot pace at 5 ticks (5000 ns): the fastest its driver "
                    "takes is 10000 ns (10 ticks)"},
        RefusalCase{"OffItsClock", 3000, 3000, 1u << 24, 10, 100, Result::BadTiming,
                    "Device 1 (/dev/comedi0, fakeboard) cannot pace at 10 ticks (10000 ns): the nearest its driver "
                    "takes is 9000 ns (9 ticks)"},
        RefusalCase{"TooManySamples", 1000, 1000, 1000, 10000, 2000, Result::BadTiming,
                    "Device 1 (/dev/comedi0, fakeboard) cannot take 2000 samples in one task: its driver would run "
                    "start now 0, scan_begin follow 0, convert timer 10000000, scan_end count 1, stop count 1000"},
        RefusalCase{"BeyondComedisTimers", 1000, 1000, 1u << 24, 5000000, 100, Result::BadTiming,
                    "Device 1 (/dev/comedi0, fakeboard) cannot pace at 5000000 ticks (5000000000 ns): comedi's "
                    "timers count at most 4294967295 ns"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComediTaskTest, ABusyDeviceIsAnotherProgramsTask) {
  // No task of this program has marked the device as running, so ComediTask::Begin lays EBUSY to
  // another program.
  fake.device.commandError = EBUSY;
  const Outcome failed = Start();
  EXPECT_EQ(failed.code, Result::DeviceFailed);
  EXPECT_EQ(failed.message,
            "Device 1 (/dev/comedi0, fakeboard) is busy with another program's task: Device or resource busy");
  EXPECT_EQ(task, nullptr);
}

TEST_F(ComediTaskTest, FillsFromReadsOfAnySizeAndReportsOnceWhenFull) {
  StartOk();
  std::vector<sampl_t> samples(100);
  // The codes run from 300 to 99 * 600 + 300 = 59700, so they fit in 16 bits and stay clear of
  // both ends of the converter; the two samples at its ends are set separately.
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<sampl_t>(k * 600 + 300);
  samples[1] = 0;      // at either end of the converter comedilib
  samples[2] = 65535;  // answers NaN: the range's ends were measured
  const auto* bytes = reinterpret_cast<const char*>(samples.data());
  // A sample split across two reads, then the rest in two pieces.
  for (const auto& [from, to] : {std::pair{0, 3}, std::pair{3, 101}, std::pair{101, 200}}) {
    // The 100 samples are 200 bytes. The pieces end at byte 3, inside sample 1, and at byte 101,
    // inside sample 50, so ReadAll has to go on at the exact byte where the last read stopped.
    EXPECT_EQ(events.count(), 0) << "before byte " << from;
    std::vector<float> out(100);
    EXPECT_EQ(task->CopyVolts(out), 0u) << "copied while running";
    fake.Deliver(bytes + from, static_cast<std::size_t>(to - from));
    // The last piece fills the buffer, and AwaitEvents below waits for that end instead.
    if (to < 200) Settle();
  }
  ASSERT_TRUE(AwaitEvents());
  EXPECT_EQ(events.filled, 1);
  EXPECT_EQ(task->GetState(), Task::State::Filled);
  EXPECT_EQ(fake.device.cancels, 1) << "the finished command must let the subdevice go";

  const std::vector<float> volts = Volts();
  ASSERT_EQ(volts.size(), 100u);
  // Code 300 of 65535 over a span of 20 V is 0.0916 V above the lower end, so about -9.908 V;
  // sample 99, code 59700, comes to about 8.219 V.
  EXPECT_FLOAT_EQ(volts[0], static_cast<float>(-10 + 20.0 * 300 / 65535));
  EXPECT_FLOAT_EQ(volts[1], -10.0f);
  EXPECT_FLOAT_EQ(volts[2], 10.0f);
  EXPECT_FLOAT_EQ(volts[99], static_cast<float>(-10 + 20.0 * (99 * 600 + 300) / 65535));

  fake.EndData();  // a read left behind would report the end
  Settle();
  EXPECT_EQ(events.count(), 1);
}

TEST_F(ComediTaskTest, LongSamplesAreReadAsTheyCome) {
  // The flag makes the task read 4-byte samples, 400 bytes in all, and maxdata makes the converter
  // one of 20 bits. Both are set after Open and before Start, which puts them into the task's
  // plan.
  fake.device.flags |= SDF_LSAMPL;
  fake.device.maxdata = 0xFFFFF;
  StartOk();
  // 0x80000 does not fit in 16 bits: taken as a short sample its low half would be 0 and convert
  // to -10 V instead of about 0 V. The last sample, 0xC0000, comes to about 5 V and shows that the
  // task steps through the buffer by the long size.
  std::vector<lsampl_t> samples(100, 0x80000);
  samples[99] = 0xC0000;
  fake.Deliver(samples.data(), samples.size() * sizeof(lsampl_t));
  ASSERT_TRUE(AwaitEvents());
  ASSERT_EQ(events.filled, 1);
  const std::vector<float> volts = Volts();
  ASSERT_EQ(volts.size(), 100u);
  EXPECT_FLOAT_EQ(volts[0], static_cast<float>(-10 + 20.0 * 0x80000 / 0xFFFFF));
  EXPECT_FLOAT_EQ(volts[99], static_cast<float>(-10 + 20.0 * 0xC0000 / 0xFFFFF));
}

TEST_F(ComediTaskTest, AStoredCalibrationConvertsTheSamples) {
  char path[] = "/tmp/comedi-calibration-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The file stays empty; it just has to exist. The figures of the calibration are set in the
  // fake.
  fake.device.calibrationFile = path;
  fake.device.calibratedOffset = -10.5;
  fake.device.calibratedVoltsPerCode = 0.001;
  StartOk();
  fake.DeliverSamples(std::vector<sampl_t>(100, 10000));
  ASSERT_TRUE(AwaitEvents());
  ASSERT_EQ(events.filled, 1);
  // -10.5 + 0.001 * 10000 is -0.5 V, where the nominal range would give about -6.95 V, so the
  // value shows which conversion was used.
  EXPECT_FLOAT_EQ(Volts()[0], -0.5f);
  EXPECT_THAT(Described(), HasSubstr(R"("volts":"softcal")"));
  std::remove(path);
}

TEST_F(ComediTaskTest, ACalibrationPathWithoutAFileLeavesTheNominalRange) {
  // comedilib can name a default calibration path where there is no file. That must not fail the
  // task: it starts and converts by the range, and the trace says so.
  fake.device.calibrationFile = "/nonexistent/comedi-calibration";
  StartOk();
  fake.DeliverSamples(std::vector<sampl_t>(100, 32768));
  ASSERT_TRUE(AwaitEvents());
  ASSERT_EQ(events.filled, 1);
  EXPECT_FLOAT_EQ(Volts()[0], static_cast<float>(-10 + 20.0 * 32768 / 65535));
  EXPECT_THAT(Described(), HasSubstr(R"("volts":"comedi_to_phys")"));
}

struct EndCase {
  const char* name;
  int bufferBytes;  // the kernel's buffer
  int readError;    // 0: the data ends
  // The buffer element passed to DataLost: 40, the number of samples that did arrive and so the
  // zero-based index of the first one missing. It is empty where the end was no overrun.
  std::vector<LONG> lost;
  std::vector<std::string> errors;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TaskEndTest : public ComediTaskTest, public ::testing::WithParamInterface<EndCase> {};

// 40 samples (80 bytes) arrive in one read, then the command ends.
TEST_P(TaskEndTest, AnEndBeforeTheBufferIsFullIsReportedOnce) {
  // The size has to be set before the start, since the task's plan carries it and ReadAll judges
  // an EPIPE by it.
  fake.device.bufferBytes = GetParam().bufferBytes;
  StartOk();
  fake.DeliverSamples(std::vector<sampl_t>(40, 1234));
  Settle();
  EXPECT_EQ(events.count(), 0);
  if (GetParam().readError)
    fake.FailReads(GetParam().readError);
  else
    fake.EndData();
  ASSERT_TRUE(AwaitEvents());
  EXPECT_EQ(events.filled, 0);
  EXPECT_EQ(events.lost, GetParam().lost);
  EXPECT_EQ(events.errors, GetParam().errors);
  EXPECT_EQ(task->GetState(), Task::State::Stopped);
  // The command ended by itself here, yet it is still cancelled once, because until then it would
  // hold the subdevice.
  EXPECT_EQ(fake.device.cancels, 1);
  std::vector<float> out(100);
  // The 40 samples that came are not handed out: CopyVolts answers only for a task that has
  // filled.
  EXPECT_EQ(task->CopyVolts(out), 0u);
  apartment_->PumpUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(events.count(), 1) << "reported again";
}

// For EPIPE, ReadAll adds its last two reads and one sample: 80 + 0 + 2 = 82 bytes. That is more
// than a buffer of 80, so data was lost; it is far less than 65536, so the driver reported an
// error. A size of 0 means unknown and counts as an overrun. The other errors do not look at the
// buffer.
INSTANTIATE_TEST_SUITE_P(
    Ends, TaskEndTest,
    ::testing::Values(
        // comedi says EPIPE for both; the overrun had left its buffer full.
        EndCase{"Overrun",
                80,
                EPIPE,
                {40},
                {"Device 1 (/dev/comedi0, fakeboard)'s buffer overran after 40 of 100 samples"}},
        EndCase{"OverrunIntoABufferOfUnknownSize",
                0,
                EPIPE,
                {40},
                {"Device 1 (/dev/comedi0, fakeboard)'s buffer overran after 40 of 100 samples"}},
        EndCase{"DriverError",
                65536,
                EPIPE,
                {},
                {"Device 1 (/dev/comedi0, fakeboard)'s driver reported an error after 40 of 100 samples"}},
        EndCase{"DeviceError",
                65536,
                EIO,
                {},
                {"Device 1 (/dev/comedi0, fakeboard) failed after 40 of 100 samples: Input/output error"}},
        EndCase{"CancelledOutside",
                65536,
                EINVAL,
                {},
                {"Device 1 (/dev/comedi0, fakeboard)'s paced task was cancelled outside this program after 40 of 100 "
                 "samples"}},
        EndCase{"DataEnds",
                65536,
                0,
                {},
                {"Device 1 (/dev/comedi0, fakeboard) ended the paced task after 40 of 100 samples"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The deadline is the task's duration twice and a second; on a test clock
// it passes at once.
TEST_F(ComediTaskTest, ABoardThatStopsSendingEndsTheTaskAtItsDeadline) {
  com::ManualClock clock;
  // Set before the task starts, so that its start and its deadline are both reckoned on this
  // clock.
  com::SetApartmentClock(&clock);
  StartOk();
  fake.DeliverSamples(std::vector<sampl_t>(37, 1));
  Settle();
  // The task lasts 1 s, so its deadline is 2 * 1 s + 1 s = 3000 ms. The first step stops 1 ms
  // short of it and the second lands on it.
  clock.Advance(std::chrono::milliseconds(2999));
  apartment_->RunPending();
  EXPECT_EQ(events.count(), 0) << "ended before its deadline";
  clock.Advance(std::chrono::milliseconds(1));
  apartment_->RunPending();
  EXPECT_THAT(events.errors,
              ElementsAre("Device 1 (/dev/comedi0, fakeboard) stopped sending: 37 of 100 samples came in 3 s"));
  EXPECT_EQ(task->GetState(), Task::State::Stopped);
  EXPECT_EQ(fake.device.cancels, 1);
  // clock lives on this function's stack, so the apartment must let go of it before the test
  // returns and TearDown uses the apartment again.
  com::SetApartmentClock(nullptr);
}

TEST_F(ComediTaskTest, ABusyDeviceOfThisProgramSaysSo) {
  StartOk();
  // Another board object with the same path. What tells the tasks apart as this program's is the
  // device number they share, not the board.
  ComediBoard second(2, kPath, fake.Library());
  ASSERT_TRUE(second.Open().Ok());
  // Set after the first task has started, so only the second one's command meets it.
  fake.device.commandError = EBUSY;
  std::unique_ptr<Task> other;
  const Outcome failed = second.Start(*apartment_, 1, ProgramSetup(), events, &other);
  EXPECT_EQ(failed.message,
            "Device 2 (/dev/comedi0, fakeboard) is busy with another control's task in this program: Device or "
            "resource busy");
  // Destroying the first task takes its mark off the device. The fake still answers EBUSY, so the
  // changed message comes from the missing mark alone.
  task.reset();
  EXPECT_THAT(second.Start(*apartment_, 1, ProgramSetup(), events, &other).message,
              HasSubstr("busy with another program's task"))
      << "the first task has gone";
}

TEST_F(ComediTaskTest, AStoppedTaskCancelsItsCommandAndReportsNothing) {
  StartOk();
  fake.DeliverSamples(std::vector<sampl_t>(40, 1));
  Settle();
  task->Stop();
  EXPECT_EQ(task->GetState(), Task::State::Stopped);
  EXPECT_EQ(fake.device.cancels, 1);
  // With the 40 before, these 60 would fill the buffer: a thread that was still reading would now
  // report it.
  fake.DeliverSamples(std::vector<sampl_t>(60, 1));
  apartment_->PumpUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(events.count(), 0);
  // A second Stop must not reach the device again: by then the subdevice could be running a later
  // task's command, which the cancel would end.
  task->Stop();
  EXPECT_EQ(fake.device.cancels, 1) << "stopped twice";
}

TEST_F(ComediTaskTest, ATaskDestroyedWhileRunningCancelsItsCommandAndReportsNothing) {
  StartOk();
  // No Stop before it: the destructor has to cancel the command and join the thread by itself.
  task.reset();
  EXPECT_EQ(fake.device.cancels, 1);
  // A whole buffer's worth, so a reader that had outlived its task would have something to report.
  fake.DeliverSamples(std::vector<sampl_t>(100, 1));
  apartment_->PumpUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(events.count(), 0);
}

// A release on another thread breaks the apartment's rules; it may not stop
// the deadline there, but neither it nor the thread's end may reach a freed
// task, and nothing of the task stays behind.
TEST_F(ComediTaskTest, ATaskDestroyedOnAnotherThreadIsNeverCalledAgain) {
  // The apartment makes its wakeup descriptor at its first sleep.
  apartment_->PumpUntil([] { return false; }, std::chrono::milliseconds(1));
  // Counted before the task starts, so a descriptor opened for the task and left open shows as a
  // difference at the end.
  const int before = comtest::OpenDescriptors();
  StartOk();
  fake.DeliverSamples(std::vector<sampl_t>(40, 1));
  Settle();
  // Joined at once, so the destruction is complete before anything is checked, and the apartment's
  // thread runs none of its calls in between.
  std::thread([this] { task.reset(); }).join();
  EXPECT_EQ(fake.device.cancels, 1);
  fake.DeliverSamples(std::vector<sampl_t>(60, 1));
  apartment_->PumpUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(events.count(), 0);
  EXPECT_EQ(comtest::OpenDescriptors(), before) << "a descriptor outlived the task";
}

TEST_F(ComediTaskTest, TheNextTaskStartsOnceTheLastHasFilled) {
  StartOk();
  fake.DeliverSamples(std::vector<sampl_t>(100, 2));
  ASSERT_TRUE(AwaitEvents());
  ASSERT_EQ(events.filled, 1);
  // The filled task is let go first, and its end has already cancelled its command, which is what
  // frees the subdevice for the next start.
  task.reset();
  StartOk();
  fake.DeliverSamples(std::vector<sampl_t>(100, 3));
  // events still holds the first task's fill, so the second one brings the total to 2.
  ASSERT_TRUE(AwaitEvents(2));
  EXPECT_EQ(events.filled, 2);
  EXPECT_EQ(fake.device.commands.size(), 2u);
}

}  // namespace
}  // namespace quorvane::sr::testing
