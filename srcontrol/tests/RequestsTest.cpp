// SPDX-License-Identifier: MIT
// Requests as Refresh carries them out: each supported request and each
// refusal, with the result code and text they leave.

#include <gmock/gmock.h>

#include <optional>

#include "srcontrol/tests/CaseName.h"
#include "srcontrol/tests/ControlFixture.h"

namespace quorvane::sr::testing {
namespace {

using ::testing::HasSubstr;

// Runs service requests through the control and checks the result code and message text that
// Refresh leaves. The table rows name a base request, a few property overrides and the expected
// outcome; one parameterised test writes the base, lays the overrides on it and calls Refresh.
// Order matters there: the base goes in first, since a later base write would cover the overrides.
// Two further tests follow the digital input value across a failed read and check how the
// environment variables for devices and switches are interpreted.
enum class Base { Nothing, Initialise, DigitalRead, PacedStart };

// One property write laid over the base request, so a row states just what differs from a request
// that is accepted.
struct Override {
  DISPID id;
  LONG value;
};

// The message is matched as a substring, so a row can quote the telling part alone. The driver has
// three states: nullopt leaves the name the base wrote, u"" writes an empty name, and other text
// writes that name.
struct RequestCase {
  const char* name;
  Base base;
  std::vector<Override> overrides;
  LONG result;
  const char* message;
  std::optional<std::u16string_view> driver = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestTest : public ControlTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, LeavesResultAndMessage) {
  const RequestCase& c = GetParam();
  // A base other than Nothing starts from a control that has initialised device 0; if that fails,
  // the ASSERT ends the case, since the row's own result would mean little. Nothing leaves the
  // control fresh, so the request under test is its first.
  if (c.base != Base::Nothing) {
    WriteInitialise(0);
    ASSERT_EQ(Refresh(), 0) << Message();
  }
  if (c.base == Base::DigitalRead) WriteDigitalRead();
  if (c.base == Base::PacedStart) WritePacedStart();
  // Initialise rows write the request a second time, so they test initialising again on a control
  // where it has already succeeded once.
  if (c.base == Base::Initialise) WriteInitialise(0);
  // Comes after the base because WriteInitialise writes the driver name too and would cover this
  // one. The test is on the optional, not on the text, so u"" still counts and is written.
  if (c.driver) PutText(dispid::Req_DLL_name, *c.driver);
  // Integers go in as 32-bit values whatever the property's type: the put converts.
  for (const Override& o : c.overrides) PutI4(o.id, o.value);

  EXPECT_EQ(Refresh(), c.result);
  EXPECT_THAT(Message(), HasSubstr(c.message));
}

using namespace dispid;

// The codes tell apart causes that look alike: device 3 is a possible number with no board behind
// it and gives 4, while -1 is no device number at all and gives 3. Likewise an unknown driver name
// gives 2 and an empty one 1. Driver names compare with case, so QMB6080S is refused.
INSTANTIATE_TEST_SUITE_P(
    Initialise, RequestTest,
    ::testing::Values(
        RequestCase{"Device0", Base::Initialise, {}, 0, "Board 0 initialized"},
        RequestCase{"NotInstalled", Base::Initialise, {{Req_device, 3}}, 4, "Device 3 is not installed"},
        RequestCase{
            "NoItemSelected", Base::Initialise, {{Req_device, -1}}, 3, "Device -1 is not a valid device number"},
        RequestCase{"UnknownDriver", Base::Initialise, {}, 2, "Unknown driver \"qmb6080\"", u"qmb6080"},
        RequestCase{"DriverNameIsExact", Base::Initialise, {}, 2, "Unknown driver \"QMB6080S\"", u"QMB6080S"},
        RequestCase{"NoDriver", Base::Initialise, {}, 1, "Driver not loaded", u""},
        RequestCase{"OtherSubsystem", Base::Initialise, {{Req_subsystem, 1}}, 6, "Initialisation (operation 4) takes"},
        RequestCase{"OtherMode", Base::Initialise, {{Req_mode, 3}}, 6, "in mode 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each refusal row changes one thing in an accepted read of port 0. The 165 is 0xA5, the switch
// value that applies while QUORVANE_SR_DI is unset. A wrong port or port count gives 7, a buffer
// 8, a timing or start event 9 and a sample format 6.
INSTANTIATE_TEST_SUITE_P(
    DigitalRead, RequestTest,
    ::testing::Values(
        RequestCase{"Port0", Base::DigitalRead, {}, 0, "DI port 0 read: 165"},
        RequestCase{"Port1", Base::DigitalRead, {{Sel_chan_start, 1}}, 7, "DI port 1 does not exist"},
        RequestCase{"TwoPorts", Base::DigitalRead, {{Sel_chan_N, 2}}, 7, "takes one port, not 2"},
        RequestCase{"NoPort", Base::DigitalRead, {{Sel_chan_N, 0}}, 7, "takes one port, not 0"},
        RequestCase{"Buffer", Base::DigitalRead, {{Sel_buf_N, 1}}, 8, "takes no buffer"},
        RequestCase{"Timed", Base::DigitalRead, {{Evt_Tim_type, 8}}, 9, "no timing, start or stop event"},
        RequestCase{"Started", Base::DigitalRead, {{Evt_Str_type, 1}}, 9, "no timing, start or stop event"},
        RequestCase{"Format", Base::DigitalRead, {{Sel_chan_format, 1}}, 6, "Sample format 1 is not supported"},
        RequestCase{"DeviceNotInstalled", Base::DigitalRead, {{Req_device, 5}}, 4, "Device 5 is not installed"},
        RequestCase{"Unloaded", Base::DigitalRead, {}, 1, "Driver not loaded", u""}),
    [](const auto& info) { return std::string(info.param.name); });

// The base asks for 100 samples of channel 0 every 10000 ticks. Limits are tested from both sides:
// a period of 10 ticks passes and 9 fails, 65536 samples pass and 65537 fail, channel 7 passes and
// 8 fails. In PastLastChannel three channels from 6 reach 6 + 3 - 1 = 8, one past the last.
INSTANTIATE_TEST_SUITE_P(
    PacedStart, RequestTest,
    ::testing::Values(
        RequestCase{
            "Accepted", Base::PacedStart, {}, 0, "AI task 1 started: 100 samples of channel 0 every 10000 ticks"},
        RequestCase{"OtherChannel", Base::PacedStart, {{Sel_chan_start, 7}}, 0, "of channel 7"},
        RequestCase{"TimingType", Base::PacedStart, {{Evt_Tim_type, 3}}, 9, "Timing type 3 is not supported"},
        RequestCase{"UnknownClock", Base::PacedStart, {{Evt_Tim_rateChannel, 12}}, 9, "Clock channel 12 is unknown"},
        RequestCase{"RateMode", Base::PacedStart, {{Evt_Tim_rateMode, 1}}, 9, "Rate mode 1 is not supported"},
        RequestCase{"RateClock", Base::PacedStart, {{Evt_Tim_rateClock, 2}}, 9, "Rate clock 2 is not supported"},
        RequestCase{"RateGate", Base::PacedStart, {{Evt_Tim_rateGate, 0}}, 9, "Rate gate 0 is not supported"},
        RequestCase{"StartEvent", Base::PacedStart, {{Evt_Str_type, 0}}, 9, "Start event 0 is not supported"},
        RequestCase{"StopEvent", Base::PacedStart, {{Evt_Stp_type, 1}}, 9, "Stop event 1 is not supported"},
        RequestCase{
            "PeriodTooShort", Base::PacedStart, {{Evt_Tim_ratePeriod, 9}}, 9, "A period of 9 ticks is too short"},
        RequestCase{"ShortestPeriod", Base::PacedStart, {{Evt_Tim_ratePeriod, 10}}, 0, "every 10 ticks"},
        RequestCase{"NoSuchChannel", Base::PacedStart, {{Sel_chan_start, 8}}, 7, "Channel 8 does not exist"},
        RequestCase{"NegativeChannel", Base::PacedStart, {{Sel_chan_start, -1}}, 7, "Channel -1 does not exist"},
        RequestCase{"NoChannel", Base::PacedStart, {{Sel_chan_N, 0}}, 7, "At least one channel"},
        RequestCase{"PastLastChannel",
                    Base::PacedStart,
                    {{Sel_chan_start, 6}, {Sel_chan_N, 3}},
                    7,
                    "Channels 6 to 8 do not exist"},
        RequestCase{"Scan", Base::PacedStart, {{Sel_chan_N, 2}}, 7, "more than one channel"},
        RequestCase{"GainCode", Base::PacedStart, {{Sel_chan_startGainCode, 8}}, 10, "Gain code 8 is unknown"},
        RequestCase{"NoBuffer", Base::PacedStart, {{Sel_buf_N, 0}}, 8, "needs a buffer"},
        RequestCase{"TwoBuffers", Base::PacedStart, {{Sel_buf_N, 2}}, 8, "takes one buffer, not 2"},
        RequestCase{
            "EmptyBuffer", Base::PacedStart, {{Sel_buf_samples, 0}}, 8, "A buffer of 0 samples is not possible"},
        RequestCase{"LongestBuffer", Base::PacedStart, {{Sel_buf_samples, 65536}}, 0, "65536 samples"},
        RequestCase{"BufferTooLong", Base::PacedStart, {{Sel_buf_samples, 65537}}, 8, "too long: at most 65536"},
        RequestCase{"NoNotification", Base::PacedStart, {{Sel_buf_notify, 0}}, 6, "Buffer notification 0"},
        RequestCase{"Format", Base::PacedStart, {{Sel_chan_format, 2}}, 6, "Sample format 2"},
        RequestCase{"DeviceNotInstalled", Base::PacedStart, {{Req_device, 1}}, 4, "Device 1 is not installed"},
        RequestCase{"Unloaded", Base::PacedStart, {}, 1, "Driver not loaded", u""}),
    [](const auto& info) { return std::string(info.param.name); });

// Stopping is operation 1 and succeeds with nothing running, even on a control that was never
// initialised, but the subsystem is still checked: 0, 1 and 3 pass and 2 is refused. The last two
// rows pair a mode with a subsystem it does not go with, by changing the subsystem of an otherwise
// accepted request.
INSTANTIATE_TEST_SUITE_P(
    Other, RequestTest,
    ::testing::Values(
        RequestCase{"StopNothingRunning",
                    Base::Initialise,
                    {{Req_op, 1}, {Req_subsystem, 1}, {Req_mode, 3}},
                    0,
                    "No task running"},
        // What a program's release sends on a control that never acquired.
        RequestCase{"StopFreshControl", Base::Nothing, {{Req_op, 1}}, 0, "No task running"},
        RequestCase{"StopDigitalInput", Base::Nothing, {{Req_op, 1}, {Req_subsystem, 3}}, 0, "No task running"},
        RequestCase{"StopUnknownSubsystem",
                    Base::Nothing,
                    {{Req_op, 1}, {Req_subsystem, 2}},
                    6,
                    "Subsystem 2 is not supported"},
        RequestCase{
            "FreshControl", Base::Nothing, {}, 6, "Operation 0 in mode 0 on the board (subsystem 0) is not supported"},
        RequestCase{"Operation", Base::Initialise, {{Req_op, 2}}, 6, "Operation 2 is not supported"},
        RequestCase{"Subsystem", Base::DigitalRead, {{Req_subsystem, 2}}, 6, "Subsystem 2 is not supported"},
        RequestCase{"SingleAnalogValue",
                    Base::DigitalRead,
                    {{Req_subsystem, 1}},
                    6,
                    "mode 1 on analog input (subsystem 1) is not supported"},
        RequestCase{"PacedDigital",
                    Base::PacedStart,
                    {{Req_subsystem, 3}},
                    6,
                    "mode 3 on digital input (subsystem 3) is not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, DigitalReadSetsValueOnlyOnSuccess) {
  // Set before the first request, and different from the default 0xA5, so the value read can only
  // have come from the variable.
  ScopedEnv di("QUORVANE_SR_DI", "0x3C");
  WriteInitialise(0);
  ASSERT_EQ(Refresh(), 0);
  WriteDigitalRead();
  ASSERT_EQ(Refresh(), 0);
  EXPECT_EQ(GetInteger(dispid::Res_Sta_ioValue), 0x3C);

  // Port 1 does not exist, so this read fails; the value from the successful read before it must
  // stay as it was.
  PutI2(dispid::Sel_chan_start, 1);
  EXPECT_NE(Refresh(), 0);
  EXPECT_EQ(GetInteger(dispid::Res_Sta_ioValue), 0x3C);

  // A success after a failure clears the code and replaces the text.
  PutI2(dispid::Sel_chan_start, 0);
  EXPECT_EQ(Refresh(), 0);
  // 60 is 0x3C in decimal: 3 * 16 + 12.
  EXPECT_EQ(Message(), "DI port 0 read: 60");
}

// A null pointer means the variable is not set, which differs from an empty string: with no device
// list device 0 is installed, with an empty one it is not. diValue counts only where initResult is
// 0; the other rows hold 0 there.
struct SettingsCase {
  const char* devices;
  const char* di;
  SHORT device;
  LONG initResult;
  LONG diValue;
};

class SettingsTest : public ControlTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTest, EnvironmentSetsDevicesAndSwitches) {
  const SettingsCase& c = GetParam();
  ScopedEnv devices("QUORVANE_SR_DEVICES", c.devices);
  ScopedEnv di("QUORVANE_SR_DI", c.di);
  WriteInitialise(c.device);
  ASSERT_EQ(Refresh(), c.initResult) << Message();
  // After an expected refusal there is no initialised board to read the switches from, so the row
  // ends here.
  if (c.initResult != 0) return;
  WriteDigitalRead();
  ASSERT_EQ(Refresh(), 0) << Message();
  EXPECT_EQ(GetInteger(dispid::Res_Sta_ioValue), c.diValue);
}

// Blanks around list entries are allowed, and entries that are no device number do not spoil the
// rest: in "x,4,-2,99999" device 4 still works, while asking for -2 gives 3 as ever. Switch values
// may be decimal or hexadecimal from 0 to 255; 256, -1 and a word all fall back to 0xA5.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsTest,
    ::testing::Values(SettingsCase{nullptr, nullptr, 0, 0, 0xA5}, SettingsCase{nullptr, nullptr, 1, 4, 0},
                      SettingsCase{"0,2", nullptr, 2, 0, 0xA5}, SettingsCase{"0,2", nullptr, 1, 4, 0},
                      SettingsCase{" 3 , 5", "7", 5, 0, 7}, SettingsCase{"3", nullptr, 0, 4, 0},
                      SettingsCase{"", nullptr, 0, 4, 0}, SettingsCase{"x,4,-2,99999", nullptr, 4, 0, 0xA5},
                      SettingsCase{"x,4,-2,99999", nullptr, -2, 3, 0}, SettingsCase{nullptr, "0xff", 0, 0, 255},
                      SettingsCase{nullptr, "0", 0, 0, 0}, SettingsCase{nullptr, "256", 0, 0, 0xA5},
                      SettingsCase{nullptr, "-1", 0, 0, 0xA5}, SettingsCase{nullptr, "switches", 0, 0, 0xA5}),
    [](const auto& info) {
      const SettingsCase& c = info.param;
      std::string name;
      // An unset list adds nothing to the name and an empty one adds "Empty", so the two can be
      // told apart in the test output.
      if (c.devices) name += "Devices" + (*c.devices ? Spelled(c.devices) : "Empty");
      if (c.di) name += "DI" + Spelled(c.di);
      // The device number keeps apart rows that share their variables, such as devices 2 and 1
      // under "0,2"; GoogleTest refuses duplicate names within a suite.
      return name + "Device" + Spelled(c.device);
    });

}  // namespace
}  // namespace quorvane::sr::testing
