// SPDX-License-Identifier: MIT
// Each dispatch call of each handler failing in turn, as a plain failed
// HRESULT and as an exception with a description: the handler stops at that
// call, the error reaches the default handler, the window is as it was left,
// and the next action is served in full.

#include <functional>
#include <string>
#include <vector>

#include "acquisition/text/SampleText.h"
#include "app/tests/handlers/HandlerFixture.h"
#include "app/tests/handlers/Requests.h"
#include "platform/com/SafeArray.h"
#include "platform/vcl/SysUtils.h"

namespace {

using namespace recording;
namespace id = quorvane::dispid;

// Breaks every dispatch call of every handler in the scenario table, one per test and once for
// each kind of failure. A row points to a scenario and a failure kind and holds the index of the
// failing call. The test arms that failure, performs the action, and expects the calls up to and
// including the failing one, a single error box and an undisturbed window. It then clears the
// failure and repeats the action in the same program, expecting the complete list. Unloading has a
// suite of its own at the end, because it can happen only once in a program.
struct FailureKind {
  const char* name;
  Failure failure;
  const char* className;
  std::string message;
};

// Declared early because Scenario's callbacks take the fixture, while the fixture's parameter type
// in turn points to Scenario.
class FaultsInTurn;

// One handler in one situation: how to reach it, what it calls, and what the
// window shows after a fault and after a served action.
struct Scenario {
  const char* name;
  // May be empty, and the test checks for that; the other callbacks are called unchecked and must
  // be set.
  std::function<void(FaultsInTurn&)> prepare;  // once, after start
  // Runs twice in a test, ahead of the failing action and ahead of the repeat, so it must restore
  // the complete starting state and not rely on the first run.
  std::function<void(FaultsInTurn&)> before;   // before each action
  std::function<void(FaultsInTurn&)> act;
  // Takes the fixture because some expected arguments exist only at run time, such as the scripted
  // tick count or the address of SampleBuffer.
  std::function<std::vector<ExpectedCall>(FaultsInTurn&)> calls;
  // Rows are generated from this number, so one that is too small would leave calls untested; the
  // test asserts that it equals the real length.
  std::size_t callCount;                                               // calls' length, known before any fixture exists
  // failedAt counts from 0, unlike the call numbers in test names.
  std::function<void(FaultsInTurn&, std::size_t failedAt)> unchanged;  // after a fault at that call
  std::function<void(FaultsInTurn&)> served;                           // after the action succeeded
};

// One scenario with one kind of failure at its call number failing + 1.
struct FaultRow {
  // Points into the constant tables below, which live as long as the program, so rows can be
  // copied freely.
  const Scenario* scenario;
  const FailureKind* kind;
  std::size_t failing;
};

// The using declarations open protected helpers to the scenario callbacks, which are not members.
class FaultsInTurn : public HandlerFixture, public ::testing::WithParamInterface<FaultRow> {
 public:
  using HandlerFixture::DeliverBufferFilled;
  using HandlerFixture::DeliverCriticalError;
  using HandlerFixture::DeliverDataLost;
  using HandlerFixture::form;
  using HandlerFixture::Initialise;
  using HandlerFixture::ListLines;
  using HandlerFixture::Press;
  using HandlerFixture::SetListLines;
  using HandlerFixture::srAI;
  using HandlerFixture::srDI;

  // The array SampleBuffer held before the action.
  SAFEARRAY* previousArray = nullptr;
};

// --- What the window shows ----------------------------------------------------

void ExpectStatus(FaultsInTurn& t, const std::string& text) { EXPECT_EQ(t.form().lblStatus->Caption(), text); }

void ExpectReadButtons(FaultsInTurn& t, bool enabled) {
  EXPECT_EQ(t.form().cmdReadAI->Enabled(), enabled);
  EXPECT_EQ(t.form().cmdReadDI->Enabled(), enabled);
}

// Caption and buttons get values that differ from those after a success, so a handler that changes
// them too early is noticed. They are set again before the repeat.
void PrepareInitClick(FaultsInTurn& t, LONG result, const std::u16string& message) {
  t.form().lblStatus->SetCaption("before");
  t.form().cmdReadAI->SetEnabled(false);
  t.form().cmdReadDI->SetEnabled(false);
  t.srDI().Set(id::Res_result, static_cast<long long>(result));
  t.srDI().Set(id::Message, message);
}

void PrepareReadDI(FaultsInTurn& t, LONG result) {
  t.form().lblStatus->SetCaption("before");
  t.form().lblValue->SetCaption("old");
  t.srDI().Set(id::Res_result, static_cast<long long>(result));
  // Set for accepted reads too; there the handler must neither read nor show it.
  t.srDI().Set(id::Message, std::u16string(u"Port 0 busy"));
  t.srDI().Set(id::Res_Sta_ioValue, 65535LL);
}

void PrepareStartAI(FaultsInTurn& t, LONG result) {
  // A line is put in so that clearing the list can be observed.
  t.SetListLines({"old line"});
  t.form().lblStatus->SetCaption("before");
  t.srAI().Set(id::Res_result, static_cast<long long>(result));
  t.srAI().Set(id::Message, std::u16string(u"Board busy: a task is running"));
}

void PrepareCopy(FaultsInTurn& t, LONG result) {
  t.SetListLines({"old line"});
  t.form().lblStatus->SetCaption("before");
  // Taken anew before each action, since every run replaces the array. The pointer is only
  // compared later and never followed, because the old array may be gone by then.
  t.previousArray = t.form().SampleBuffer->parray;
  // The last member is the copy's own result: 0 for success, anything else for a refusal that the
  // control explains through Message. That is different from a failed dispatch call.
  t.srAI().copy = {CopyScript::Mode::Fill, {0.5f, -0.25f, 4.0625f, 1, 2, 3, 4, 5, 6, 7}, {}, result};
  t.srAI().Set(id::Message, std::u16string(u"Buffer 0 was not filled"));
}

// A new array of 101 elements replaced the previous one, whatever became of
// the copy; zeros still when the copy itself failed.
void ExpectFreshBuffer(FaultsInTurn& t, bool zeros) {
  const VARIANT& buffer = *t.form().SampleBuffer.get();
  ASSERT_EQ(buffer.vt, VT_ARRAY | VT_R4);
  EXPECT_NE(buffer.parray, t.previousArray);
  // Starting from -1, a bounds query that fails cannot pass for the expected 0 and 100.
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(buffer.parray, 1, &lower);
  SafeArrayGetUBound(buffer.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 100);
  // The flag is part of the loop condition, so without it no element is examined. Indexes 0 to 100
  // inclusive make 101 elements.
  for (LONG i = 0; zeros && i <= 100; ++i) {
    FLOAT value = -1;
    SafeArrayGetElement(buffer.parray, &i, &value);
    ASSERT_EQ(value, 0.0f) << "element " << i;
  }
}

// Initialise has to come first: it enables the read button, and a click on a disabled button does
// nothing.
void StartTask(FaultsInTurn& t) {
  t.Initialise();
  t.Press(t.form().cmdReadAI);
  ExpectStatus(t, "AI task started...");
}

// The early ends leave the list and the buttons as the task left them.
void PrepareEnd(FaultsInTurn& t) {
  t.SetListLines({"old line"});
  t.form().lblStatus->SetCaption("before");
}

// Serves both outcomes, since the end of a task may change the status and nothing else; only the
// expected status text differs.
void ExpectAroundTheEnd(FaultsInTurn& t, const std::string& status) {
  ExpectStatus(t, status);
  EXPECT_EQ(t.ListLines(), std::vector<std::string>{"old line"});
  ExpectReadButtons(t, true);
}

// Fields are given by position in the order of Scenario. Handlers whose call list depends on the
// control's answer appear twice, accepted and refused, because the two lists end differently.
const Scenario kScenarios[] = {
    {"InitClickAccepted",
     {},
     [](FaultsInTurn& t) { PrepareInitClick(t, 0, u""); },
     [](FaultsInTurn& t) { t.Press(t.form().Init); },
     [](FaultsInTurn&) { return requests::Init(0, true); },
     requests::Init(0, true).size(),
     [](FaultsInTurn& t, std::size_t) {
       // Holds for all 11 calls, including the last write to SR_AI, so the handler must set the
       // status and enable the buttons only after its final call.
       ExpectStatus(t, "before");
       ExpectReadButtons(t, false);
     },
     [](FaultsInTurn& t) {
       ExpectStatus(t, "Board initialized OK");
       ExpectReadButtons(t, true);
     }},
    {"InitClickRefused",
     {},
     [](FaultsInTurn& t) { PrepareInitClick(t, 7, u"Device 0 is not installed"); },
     [](FaultsInTurn& t) { t.Press(t.form().Init); },
     [](FaultsInTurn&) { return requests::Init(0, false); },
     requests::Init(0, false).size(),
     [](FaultsInTurn& t, std::size_t) {
       ExpectStatus(t, "before");
       ExpectReadButtons(t, false);
     },
     [](FaultsInTurn& t) {
       ExpectStatus(t, "Device 0 is not installed");
       ExpectReadButtons(t, false);
     }},
    {"ReadDIAccepted", [](FaultsInTurn& t) { t.Initialise(); }, [](FaultsInTurn& t) { PrepareReadDI(t, 0); },
     [](FaultsInTurn& t) { t.Press(t.form().cmdReadDI); }, [](FaultsInTurn&) { return requests::ReadDI(true); },
     requests::ReadDI(true).size(),
     [](FaultsInTurn& t, std::size_t) {
       // Also holds when the last of the 14 calls fails, the one that reads the value: the old
       // value and status must both stay.
       ExpectStatus(t, "before");
       EXPECT_EQ(t.form().lblValue->Caption(), "old");
     },
     [](FaultsInTurn& t) {
       ExpectStatus(t, "DI Channel Read");
       EXPECT_EQ(t.form().lblValue->Caption(), "6553");
     }},
    {"ReadDIRefused", [](FaultsInTurn& t) { t.Initialise(); }, [](FaultsInTurn& t) { PrepareReadDI(t, 3); },
     [](FaultsInTurn& t) { t.Press(t.form().cmdReadDI); }, [](FaultsInTurn&) { return requests::ReadDI(false); },
     requests::ReadDI(false).size(),
     [](FaultsInTurn& t, std::size_t) {
       ExpectStatus(t, "before");
       EXPECT_EQ(t.form().lblValue->Caption(), "old");
     },
     [](FaultsInTurn& t) {
       ExpectStatus(t, "Port 0 busy");
       EXPECT_EQ(t.form().lblValue->Caption(), "old");
     }},
    {"StartAIAccepted",
     [](FaultsInTurn& t) {
       t.Initialise();
       // Recognisable answers for the two conversion calls. 4321 must come back in the write of
       // Evt_Tim_ratePeriod and 6 in that of Sel_chan_startGainCode. The length below is taken
       // with zeros, as these values do not change the number of calls.
       t.srAI().ticks = 4321;
       t.srAI().gainCode = 6;
     },
     [](FaultsInTurn& t) { PrepareStartAI(t, 0); }, [](FaultsInTurn& t) { t.Press(t.form().cmdReadAI); },
     [](FaultsInTurn&) { return requests::StartAI(true, 4321, 6); }, requests::StartAI(true, 0, 0).size(),
     [](FaultsInTurn& t, std::size_t) {
       ExpectStatus(t, "before");
       // Empty even when the very first call fails, so the handler clears the list before it calls
       // the control.
       EXPECT_TRUE(t.ListLines().empty());
     },
     [](FaultsInTurn& t) {
       ExpectStatus(t, "AI task started...");
       EXPECT_TRUE(t.ListLines().empty());
       EXPECT_TRUE(t.form().cmdReadAI->Enabled());
     }},
    {"StartAIRefused", [](FaultsInTurn& t) { t.Initialise(); }, [](FaultsInTurn& t) { PrepareStartAI(t, 9); },
     [](FaultsInTurn& t) { t.Press(t.form().cmdReadAI); },
     [](FaultsInTurn& t) { return requests::StartAI(false, t.srAI().ticks, t.srAI().gainCode); },
     requests::StartAI(false, 0, 0).size(),
     [](FaultsInTurn& t, std::size_t) {
       ExpectStatus(t, "before");
       EXPECT_TRUE(t.ListLines().empty());
     },
     [](FaultsInTurn& t) {
       ExpectStatus(t, "Board busy: a task is running");
       EXPECT_TRUE(t.ListLines().empty());
       EXPECT_TRUE(t.form().cmdReadAI->Enabled());
     }},
    {"BufferFilledCopied", StartTask, [](FaultsInTurn& t) { PrepareCopy(t, 0); },
     [](FaultsInTurn& t) { t.DeliverBufferFilled(0); },
     [](FaultsInTurn& t) { return requests::CopyBuffer(0, t.form().SampleBuffer.get(), true); },
     requests::CopyBuffer(0, nullptr, true).size(),
     [](FaultsInTurn& t, std::size_t failedAt) {
       ExpectStatus(t, "before");
       EXPECT_EQ(t.ListLines(), std::vector<std::string>{"old line"});
       ExpectFreshBuffer(t, failedAt == 0);
     },
     [](FaultsInTurn& t) {
       ExpectStatus(t, "AI task complete...");
       // The samples are appended below the existing line, right-aligned in eight characters with
       // three decimals. 4.0625 lies exactly between two results and is shown as 4.063, so ties
       // round away from zero.
       EXPECT_EQ(t.ListLines(),
                 (std::vector<std::string>{"old line", "   0.500", "  -0.250", "   4.063", "   1.000", "   2.000",
                                           "   3.000", "   4.000", "   5.000", "   6.000", "   7.000"}));
     }},
    {"BufferFilledCopyRefused", StartTask, [](FaultsInTurn& t) { PrepareCopy(t, 5); },
     [](FaultsInTurn& t) { t.DeliverBufferFilled(0); },
     [](FaultsInTurn& t) { return requests::CopyBuffer(0, t.form().SampleBuffer.get(), false); },
     requests::CopyBuffer(0, nullptr, false).size(),
     [](FaultsInTurn& t, std::size_t failedAt) {
       ExpectStatus(t, "before");
       EXPECT_EQ(t.ListLines(), std::vector<std::string>{"old line"});
       // There are two calls here. If call 0, the copy, fails, the new array still holds zeros; if
       // call 1, reading Message, fails, the copy has already run and the contents are not
       // checked.
       ExpectFreshBuffer(t, failedAt == 0);
     },
     [](FaultsInTurn& t) {
       ExpectStatus(t, "Buffer 0 was not filled");
       EXPECT_EQ(t.ListLines(), std::vector<std::string>{"old line"});
     }},
    {"CriticalError", StartTask, PrepareEnd,
     [](FaultsInTurn& t) { t.DeliverCriticalError(u"AI task 1 failed: the board stopped sending"); },
     [](FaultsInTurn&) { return requests::TaskEnded(); }, requests::TaskEnded().size(),
     [](FaultsInTurn& t, std::size_t) { ExpectAroundTheEnd(t, "before"); },
     [](FaultsInTurn& t) { ExpectAroundTheEnd(t, "AI task 1 failed: the board stopped sending"); }},
    {"DataLost", StartTask, PrepareEnd,
     [](FaultsInTurn& t) { t.DeliverDataLost(40, u"AI task 1 lost samples: the buffer overran"); },
     [](FaultsInTurn&) { return requests::TaskEnded(); }, requests::TaskEnded().size(),
     [](FaultsInTurn& t, std::size_t) { ExpectAroundTheEnd(t, "before"); },
     [](FaultsInTurn& t) {
       // The handler puts the sample number from the event in front of the text that it reads from
       // the control's Message.
       ExpectAroundTheEnd(t, "AI data lost from sample 40 on: AI task 1 lost samples: the buffer overran");
     }},
};

// The same fault surfaces as two classes: a bare HRESULT gives EOleSysError with the system's
// text, an exception gives EOleException with the control's description. The first text is taken
// from the class itself, so it need not be spelled out here.
const FailureKind kFailures[] = {
    {"Code", Failure::Code(E_ACCESSDENIED), "EOleSysError", EOleSysError(E_ACCESSDENIED).Message()},
    {"Exception", Failure::Exception("The board does not answer"), "EOleException", "The board does not answer"},
};

// A row's name: scenario, kind of failure, and the failing call counted from
// 1, as "InitClickAcceptedCode_Call03".
std::string RowName(const char* scenario, const char* kind, std::size_t failing) {
  // Index 2 becomes "03" and index 22 becomes "23"; the padding keeps the names in call order when
  // sorted.
  const std::string number = std::to_string(failing + 1);
  return std::string(scenario) + kind + "_Call" + (number.size() < 2 ? "0" : "") + number;
}

// GoogleTest finds this overload by the argument's type and prints the row's name instead of its
// raw bytes.
void PrintTo(const FaultRow& row, std::ostream* out) {
  *out << RowName(row.scenario->name, row.kind->name, row.failing);
}

// The ten scenarios have 97 calls together, so two kinds of failure give 194 rows.
std::vector<FaultRow> EveryCallOfEveryScenario() {
  std::vector<FaultRow> rows;
  for (const Scenario& scenario : kScenarios)
    for (const FailureKind& kind : kFailures)
      for (std::size_t k = 0; k < scenario.callCount; ++k) rows.push_back({&scenario, &kind, k});
  return rows;
}

TEST_P(FaultsInTurn, TheFailingCallStopsTheHandlerThere) {
  const Scenario& scenario = *GetParam().scenario;
  const FailureKind& kind = *GetParam().kind;
  const std::size_t k = GetParam().failing;
  Start();
  if (scenario.prepare) scenario.prepare(*this);
  ASSERT_TRUE(errors.empty());
  // Built after prepare, which scripts the ticks and the gain. For the copy scenarios it holds the
  // address of the SampleBuffer variant, which stays valid when the handler puts a new array into
  // it.
  const std::vector<ExpectedCall> calls = scenario.calls(*this);
  // Must be fatal: the next statement indexes calls with k.
  ASSERT_EQ(calls.size(), scenario.callCount) << "the rows do not cover every call";

  SCOPED_TRACE("failing call " + std::to_string(k + 1) + ": " + Describe(calls[k]));
  scenario.before(*this);
  errors.clear();
  const auto mark = recorder().Mark();
  // FailInvoke takes a number counted from the start of the program. With 12 calls made so far and
  // k = 2, call 15 fails. It must therefore be armed after all preparation and directly before the
  // action.
  recorder().FailInvoke(recorder().InvokeCount() + static_cast<int>(k) + 1, kind.failure);
  scenario.act(*this);
  const auto made = recorder().InvokesSince(mark);
  // The failing call is itself recorded, hence k + 1 entries; one entry more would mean that the
  // handler carried on after the fault.
  EXPECT_TRUE(InvokesAre(made, Prefix(calls, k + 1)));
  // The list can be empty if the handler never ran, and back() would then be undefined.
  if (!made.empty()) {
    EXPECT_EQ(made.back().hr, kind.failure.hr);
  }
  EXPECT_EQ(errors, std::vector<ErrorBox>{Box(kind.className, kind.message)});
  scenario.unchanged(*this, k);

  // Without this the armed failure could still affect the second run, which has to succeed in the
  // same program.
  recorder().ClearFailures();
  scenario.before(*this);
  errors.clear();
  const auto again = recorder().Mark();
  scenario.act(*this);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(again), calls));
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front().message;
  scenario.served(*this);
}

INSTANTIATE_TEST_SUITE_P(Handlers, FaultsInTurn, ::testing::ValuesIn(EveryCallOfEveryScenario()), [](const auto& info) {
  return RowName(info.param.scenario->name, info.param.kind->name, info.param.failing);
});

// UnloadDriver runs as the window is destroyed: each fault needs a program of
// its own, and destruction must go on past it.
struct UnloadFaultRow {
  const FailureKind* kind;
  std::size_t failing;
};
void PrintTo(const UnloadFaultRow& row, std::ostream* out) { *out << RowName("", row.kind->name, row.failing); }

// Four calls and two kinds of failure give eight rows.
std::vector<UnloadFaultRow> EveryUnloadCall() {
  std::vector<UnloadFaultRow> rows;
  for (const FailureKind& kind : kFailures)
    for (std::size_t k = 0; k < requests::Unload().size(); ++k) rows.push_back({&kind, k});
  return rows;
}

class UnloadFaults : public HandlerFixture, public ::testing::WithParamInterface<UnloadFaultRow> {};

TEST_P(UnloadFaults, TheFailingCallSkipsTheRestAndDestructionGoesOn) {
  const FailureKind& kind = *GetParam().kind;
  const std::size_t k = GetParam().failing;
  const auto calls = requests::Unload();
  SCOPED_TRACE("failing call " + std::to_string(k + 1) + ": " + Describe(calls[k]));
  Start();
  Initialise();
  const ErrorBox expected = Box(kind.className, kind.message);
  errors.clear();
  const auto mark = recorder().Mark();
  // Counted from the start of the program, so the calls made by Initialise are included in
  // InvokeCount.
  recorder().FailInvoke(recorder().InvokeCount() + static_cast<int>(k) + 1, kind.failure);
  EndProgram();
  // A fault in the first call means that the other three are never made, not even the one that
  // clears SR_DI's driver name.
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), Prefix(calls, k + 1)));
  EXPECT_EQ(errors, std::vector<ErrorBox>{expected});
  // Both controls must be gone although their release requests were cut short; the recorder still
  // answers for them after the program has ended.
  EXPECT_FALSE(recorder().GetInstance(1).Alive());
  EXPECT_FALSE(recorder().GetInstance(2).Alive());
  errors.clear();
}

INSTANTIATE_TEST_SUITE_P(Handlers, UnloadFaults, ::testing::ValuesIn(EveryUnloadCall()),
                         [](const auto& info) { return RowName("", info.param.kind->name, info.param.failing); });

}  // namespace
