// SPDX-License-Identifier: MIT
// Opening the driver and initialising the board (InitClick), and releasing
// both controls when the window goes (UnloadDriver).

#include <functional>
#include <ostream>
#include <string>

#include "app/tests/handlers/HandlerFixture.h"
#include "app/tests/handlers/Requests.h"
#include "app/tests/handlers/Rows.h"

namespace {

using namespace recording;
namespace id = quorvane::dispid;

// Presses Init and ends the program over recorded controls, and compares the dispatch calls that
// follow with the lists from the requests namespace. A test calls Start first, then scripts a
// control or brings the window into some state. Where calls are compared, a recorder mark is taken
// just before the action, so that only what the action itself caused counts. Captions, button
// states and the collected error boxes are checked next to the calls, because a refusal by the
// control changes the status text without raising an error.
class DriverSessionTest : public HandlerFixture {
 protected:
  // Keeps the calls in recorded order and picks them by instance number; requests::AI serves as
  // such a number, so an empty result shows that SR_AI was not touched after the mark.
  std::vector<Call> CallsOn(int instance, std::size_t mark) const {
    std::vector<Call> out;
    for (const auto& call : recorder().InvokesSince(mark))
      if (call.instance == instance) out.push_back(call);
    return out;
  }
  // Both buttons are expected to switch together, so one flag covers them.
  void ExpectReadButtons(bool enabled) const {
    EXPECT_EQ(form().cmdReadAI->Enabled(), enabled);
    EXPECT_EQ(form().cmdReadDI->Enabled(), enabled);
  }
};

// What the operator did with the device list before pressing Init, and the
// device number that goes out.
class DeviceChosen;
struct DeviceChoice {
  const char* name;
  // A plain function pointer, so the lambdas in the rows cannot capture anything and get the
  // fixture as their argument.
  void (*choose)(DeviceChosen&);
  SHORT device;
};

// The using declarations make protected helpers public, because the lambdas in the rows stand
// outside the class and could not call them otherwise.
class DeviceChosen : public DriverSessionTest, public ::testing::WithParamInterface<DeviceChoice> {
 public:
  using HandlerFixture::ChooseDevice;
  using HandlerFixture::TypeDevice;
};

TEST_P(DeviceChosen, TheDeviceNumberIsThePositionOfTheSelectedItem) {
  const DeviceChoice& c = GetParam();
  Start();
  c.choose(*this);
  // The mark comes after the choice, so anything recorded while the list was operated stays out of
  // the comparison.
  const auto mark = recorder().Mark();
  Press(form().Init);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::Init(c.device, true)));
  EXPECT_EQ(form().lblStatus->Caption(), "Board initialized OK");
  ExpectReadButtons(true);
  // SR_AI is checked as well as the call list: the number must have arrived there through the
  // hand-over that follows an accepted request.
  EXPECT_EQ(Describe(srAI().Get(id::Req_device)), std::to_string(c.device));
  EXPECT_TRUE(errors.empty());
}

// Typing never selects an item, so typed text goes out as -1 even when it is a valid number:
// typing "3" gives -1, while picking item 3 gives 3. In the last row "7" is typed and item 2
// picked afterwards, and the pick decides, giving 2.
INSTANTIATE_TEST_SUITE_P(Choices, DeviceChosen,
                         ::testing::Values(DeviceChoice{"Untouched", [](DeviceChosen&) {}, 0},
                                           DeviceChoice{"Item3Chosen", [](DeviceChosen& t) { t.ChooseDevice(3); }, 3},
                                           DeviceChoice{"Item5Chosen", [](DeviceChosen& t) { t.ChooseDevice(5); }, 5},
                                           DeviceChoice{"ThreeTyped", [](DeviceChosen& t) { t.TypeDevice("3"); }, -1},
                                           DeviceChoice{"ZeroTyped", [](DeviceChosen& t) { t.TypeDevice("0"); }, -1},
                                           DeviceChoice{"TextTyped", [](DeviceChosen& t) { t.TypeDevice("x9"); }, -1},
                                           DeviceChoice{"ChosenAfterTyping",
                                                        [](DeviceChosen& t) {
                                                          t.TypeDevice("7");
                                                          t.ChooseDevice(2);
                                                        },
                                                        2}),
                         RowName());

TEST_F(DriverSessionTest, SR_AIReceivesWhatSR_DIReportsNotWhatWasWritten) {
  Start();
  // The hook changes both properties during Refresh, after the handler has written them. SR_DI is
  // therefore sent device 0 and "qmb6080s", but SR_AI must get 4 and "qmb6080s.v2", which proves
  // that the handler reads the values back instead of reusing its own.
  srDI().onRefresh = [](Instance& di) {
    di.Set(id::Req_DLL_name, std::u16string(u"qmb6080s.v2"));
    di.Set(id::Req_device, 4LL);
  };
  const auto mark = recorder().Mark();
  Press(form().Init);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::Init(0, true, {u"qmb6080s.v2", 4})));
}

class RefusedInitialisation : public DriverSessionTest, public ::testing::WithParamInterface<ShownMessage> {};

TEST_P(RefusedInitialisation, ShowsTheControlsMessageAndChangesNothingElse) {
  Start();
  // Any result other than 0 stands for a refusal in these tests; the handler then reads Message
  // and makes no call on SR_AI.
  srDI().Set(id::Res_result, 7LL);
  srDI().Set(id::Message, GetParam().message);
  const auto mark = recorder().Mark();
  Press(form().Init);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::Init(0, false)));
  EXPECT_EQ(form().lblStatus->Caption(), GetParam().shown);
  ExpectReadButtons(false);
  EXPECT_TRUE(errors.empty());
}

// The last row covers the conversion from UTF-16 to UTF-8 at each encoded length: U+00E4 becomes
// two bytes, U+2013 three, and U+1F50C, a surrogate pair in UTF-16, four.
INSTANTIATE_TEST_SUITE_P(Messages, RefusedInitialisation,
                         ::testing::Values(ShownMessage{"Plain", u"Device 0 is not installed",
                                                        "Device 0 is not installed"},
                                           ShownMessage{"Empty", u"", ""},
                                           ShownMessage{"BeyondAscii", u"Ger\u00e4t 0 fehlt \u2013 \U0001F50C",
                                                        "Ger\xC3\xA4t 0 fehlt \xE2\x80\x93 \xF0\x9F\x94\x8C"}),
                         RowName());

TEST_F(DriverSessionTest, ASecondInitialisationRepeatsTheWholeRequest) {
  Start();
  Press(form().Init);
  ChooseDevice(1);
  // The first press already left the success text, so it is overwritten here; otherwise the
  // caption check below would pass even if the second press set nothing.
  form().lblStatus->SetCaption("something else");
  const auto mark = recorder().Mark();
  Press(form().Init);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::Init(1, true)));
  EXPECT_EQ(form().lblStatus->Caption(), "Board initialized OK");
  ExpectReadButtons(true);
}

TEST_F(DriverSessionTest, AFailedInitialisationAfterAGoodOneLeavesButtonsAndSR_AI) {
  Start();
  Press(form().Init);
  ChooseDevice(3);
  // Set only after the first press, so that SR_AI already holds the values of a good
  // initialisation, device 0, which the refusal must not disturb.
  srDI().Set(id::Res_result, 7LL);
  srDI().Set(id::Message, std::u16string(u"Device 3 is not installed"));
  const auto mark = recorder().Mark();
  Press(form().Init);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::Init(3, false)));
  EXPECT_TRUE(CallsOn(requests::AI, mark).empty());
  EXPECT_EQ(Describe(srAI().Get(id::Req_device)), "0");
  // Describe puts strings in quotes, hence the escaped ones in the expected text.
  EXPECT_EQ(Describe(srAI().Get(id::Req_DLL_name)), "\"qmb6080s\"");
  EXPECT_EQ(Describe(srDI().Get(id::Req_device)), "3");  // what the failed attempt wrote
  EXPECT_EQ(form().lblStatus->Caption(), "Device 3 is not installed");
  // Still enabled from the first initialisation; a refusal does not disable them.
  ExpectReadButtons(true);
}

// What the window went through before it closes, and what SR_AI's release
// request goes out with.
class ClosedAfter;
struct History {
  const char* name;
  void (*before)(ClosedAfter&);
  // The values SR_AI must hold while it serves the release request, not values that the unloading
  // writes.
  long long subsystem, mode;
};

class ClosedAfter : public DriverSessionTest, public ::testing::WithParamInterface<History> {
 public:
  using HandlerFixture::DeliverBufferFilled;
  using HandlerFixture::form;
  using HandlerFixture::Initialise;
  using HandlerFixture::Press;
};

TEST_P(ClosedAfter, ClosingReleasesBothControlsOnceWhileTheyLive) {
  const History& c = GetParam();
  Start();
  c.before(*this);
  // -1 matches no row, so the checks fail if SR_AI is never refreshed while the program ends.
  long long subsystemAtRelease = -1, modeAtRelease = -1;
  // The unload sequence writes the operation but neither subsystem nor mode, so the call list
  // cannot show them. They are sampled during Refresh instead. The hook refers to locals, which is
  // why the program must end inside the test body.
  srAI().onRefresh = [&](Instance& ai) {
    subsystemAtRelease = std::get<long long>(ai.Get(id::Req_subsystem));
    modeAtRelease = std::get<long long>(ai.Get(id::Req_mode));
  };
  const auto mark = recorder().Mark();
  EndProgram();
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::Unload()));
  EXPECT_EQ(subsystemAtRelease, c.subsystem);
  EXPECT_EQ(modeAtRelease, c.mode);
  EXPECT_TRUE(errors.empty());
  // Both objects are released, and only after the last call on them.
  int lastInvoke = 0, releases = 0;
  for (const auto& call : recorder().Calls()) {
    if (call.kind == Kind::Invoke) lastInvoke = call.seq;
    if (call.kind == Kind::Release) {
      ++releases;
      EXPECT_GT(call.seq, lastInvoke) << DescribeAll(recorder().Calls());
    }
  }
  EXPECT_EQ(releases, 2);
}

// Initialisation writes subsystem and mode to SR_DI only, so SR_AI still has 0 and 0 in the second
// row. Starting an acquisition writes 1 and 3 to SR_AI, and they remain there until the window
// closes.
INSTANTIATE_TEST_SUITE_P(Histories, ClosedAfter,
                         ::testing::Values(History{"NothingEverStarted", [](ClosedAfter&) {}, 0, 0},
                                           History{"AnInitialisation", [](ClosedAfter& t) { t.Initialise(); }, 0, 0},
                                           History{"AnAcquisition",
                                                   [](ClosedAfter& t) {
                                                     t.Initialise();
                                                     t.Press(t.form().cmdReadAI);
                                                     t.DeliverBufferFilled(0);
                                                   },
                                                   1, 3}),
                         RowName());

TEST_F(DriverSessionTest, AStateBlockRefusedAtActivationIsAnErrorOfThatPress) {
  // Instance 1 is SR_DI, the control that Init calls first. The script is handed to Start so that
  // the failure is in place before the control is activated.
  Start([](Recorder& r) { r.GetInstance(1).loadResult = STG_E_READFAULT; });
  // Pressed twice to show that the failure is not remembered as a success: the second press must
  // report the same error again.
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE("press " + std::to_string(press));
    errors.clear();
    const auto mark = recorder().Mark();
    Press(form().Init);
    // Activation fails before the first dispatch call, so nothing at all is recorded.
    EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), {}));
    EXPECT_EQ(errors, std::vector<ErrorBox>{SystemError(STG_E_READFAULT)});
    // The caption the label starts with, which means that the handler did not get as far as
    // setting a status.
    EXPECT_EQ(form().lblStatus->Caption(), "lblStatus");
    ExpectReadButtons(false);
  }
}

// A control that takes no event sink is still usable; it just never reports
// a filled buffer.
TEST_F(DriverSessionTest, ARefusedEventSinkLeavesTheControlUsable) {
  // Instance 2 is SR_AI, whose sink count is checked below.
  Start([](Recorder& r) { r.GetInstance(2).adviseResult = CONNECT_E_CANNOTCONNECT; });
  Initialise();
  Press(form().cmdReadAI);
  EXPECT_EQ(form().lblStatus->Caption(), "AI task started...");
  EXPECT_EQ(srAI().SinkCount(), 0);
  // With a sink connected this event would fill the list and set "AI task complete..."; here it
  // has no receiver, so the start message stays.
  DeliverBufferFilled(0);
  EXPECT_TRUE(ListLines().empty());
  EXPECT_EQ(form().lblStatus->Caption(), "AI task started...");
  EXPECT_TRUE(errors.empty());
}

}  // namespace
