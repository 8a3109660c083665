// SPDX-License-Identifier: MIT
// The paced task: accepted at once, its buffer-filled event raised from the
// apartment's timer when the buffer is full, and never at a wrong moment.

#include <gmock/gmock.h>

#include <thread>

#include "platform/com/SafeArray.h"
#include "srcontrol/tests/CaseName.h"
#include "srcontrol/tests/ControlFixture.h"
#include "srcontrol/tests/Samples.h"

namespace quorvane::sr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives the control the way a host does: write the request properties, call Refresh, then let
// time pass and look at what the sinks recorded or what the buffer holds. Time is the fixture's
// fake clock, which stands still until Elapse moves it and runs the timers then due, so due times
// can be checked to the nanosecond. The last test switches to the real clock instead. Sinks are
// advised before the task starts, so that an event raised too early is recorded as well.
class AcquisitionTest : public ControlTest {
 protected:
  // The cookie from Advise is dropped here, so a test that unadvises must work it out from the
  // order of its calls. With no object the sink goes to the fixture's own control, created on
  // first use.
  com::ComPtr<RecordingSink> AdvisedSink(IDispatch* object = nullptr) {
    auto sink = RecordingSink::Make(&clock_);
    Advise(object ? object : control(), sink.get());
    return sink;
  }

  // Sets two properties and nothing more: the others keep what the last request left in them, and
  // the stop happens at the next Refresh.
  void WriteStop(LONG subsystem = 1) {
    PutI4(dispid::Req_op, 1);
    PutI4(dispid::Req_subsystem, subsystem);
  }
};

// In these rows a tick is 1 µs and due is samples times periodTicks: 50 samples of 1000 ticks are
// 50,000 µs, or 50 ms.
struct TimingCase {
  LONG samples;
  LONG periodTicks;
  std::chrono::nanoseconds due;
};

class EventTimingTest : public AcquisitionTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(EventTimingTest, BufferFilledComesWhenTheLastSampleIsTaken) {
  const TimingCase& c = GetParam();
  const auto sink = AdvisedSink();
  WriteInitialise(0);
  ASSERT_EQ(Refresh(), 0);
  WritePacedStart();
  // These two replace the 100 samples and the converted period that WritePacedStart writes, so
  // they must come after it.
  PutI4(dispid::Sel_buf_samples, c.samples);
  PutI4(dispid::Evt_Tim_ratePeriod, c.periodTicks);
  const auto start = clock_.Now();
  ASSERT_EQ(Refresh(), 0) << Message();
  EXPECT_TRUE(sink->calls.empty()) << "raised inside Refresh";

  // Stopping one nanosecond short and then taking that nanosecond pins the event to its due time
  // from both sides.
  Elapse(c.due - 1ns);
  EXPECT_TRUE(sink->calls.empty()) << "raised early";
  Elapse(1ns);
  ASSERT_EQ(sink->calls.size(), 1u);
  const EventCall& call = sink->calls[0];
  EXPECT_EQ(call.id, dispid::OnBufferFilled);
  EXPECT_EQ(call.flags, DISPATCH_METHOD);
  EXPECT_EQ(call.at - start, c.due);
  constexpr VARTYPE kShortRef = VT_I2 | VT_BYREF;
  EXPECT_THAT(call.types, ElementsAre(kShortRef, kShortRef, kShortRef, kShortRef, kShortRef));
  // task, device, subsystem, mode, bufIndex
  EXPECT_THAT(call.values, ElementsAre(1, 0, 1, 3, 0));

  // Ten more buffers of the longest case, 1 s, would fit in this time, so a task that started over
  // would show.
  Elapse(10s);
  EXPECT_EQ(sink->calls.size(), 1u) << "one buffer, one event";
}

INSTANTIATE_TEST_SUITE_P(Timing, EventTimingTest,
                         ::testing::Values(TimingCase{100, 10000, 1s}, TimingCase{50, 1000, 50ms},
                                           TimingCase{1, 10, 10us}, TimingCase{65536, 10, 655360us}),
                         [](const auto& info) {
                           return "Samples" + Spelled(info.param.samples) + "Every" + Spelled(info.param.periodTicks) +
                                  "Ticks";
                         });

struct SampleCase {
  SHORT gainCode;
  SHORT channel;
  LONG periodTicks;
  // Values at samples 0, 25 and 75 that the converter must give exactly.
  float at0, at25, at75;
};

class SampleTest : public AcquisitionTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SampleTest, SamplesFollowFromTheTaskStart) {
  const SampleCase& c = GetParam();
  WriteInitialise(0);
  ASSERT_EQ(Refresh(), 0);
  WritePacedStart();
  // As in the timing test, the case's values overwrite those WritePacedStart has just written.
  PutI2(dispid::Sel_chan_startGainCode, c.gainCode);
  PutI2(dispid::Sel_chan_start, c.channel);
  PutI4(dispid::Evt_Tim_ratePeriod, c.periodTicks);
  // Where the wall clock stands at the start does not matter.
  clock_.Advance(12345678ns);
  ASSERT_EQ(Refresh(), 0) << Message();
  // The time for exactly 100 samples: with 10000 ticks of 1 µs each, 1 s.
  Elapse(std::chrono::microseconds(100LL * c.periodTicks));

  const std::vector<float> samples = CopiedSamples();
  EXPECT_EQ(samples[0], c.at0);
  EXPECT_EQ(samples[25], c.at25);
  EXPECT_EQ(samples[75], c.at75);
  // The three exact values above check the prediction's key points independently; this loop then
  // holds every sample to it. The period is passed in seconds, 10000 ticks becoming 0.01.
  for (int k = 0; k < 100; ++k)
    EXPECT_EQ(samples[k], PredictedSample(k, c.periodTicks * 1e-6, c.gainCode, c.channel)) << "sample " << k;
  // CopiedSamples asks for elements 0 to 100, one more than the task takes, so the last one must
  // come back as zero.
  EXPECT_EQ(samples[100], 0.0f) << "element 100 has no sample";
}

// The values fit a 5 V sine of 1 Hz. At 10 ms a sample, sample 25 lies at 0.25 s, the peak; at 1
// ms it lies at 0.025 s, where 5 sin(0.157) = 0.782 V becomes 0.78125, which is 160 steps of
// 20/4096 V. A range's top is one step below full scale: 5 - 10/4096 = 4.99755859375.
INSTANTIATE_TEST_SUITE_P(Ranges, SampleTest,
                         ::testing::Values(
                             // +-10 V, the program's range: a whole period of the sine.
                             SampleCase{4, 0, 10000, 0.0f, 5.0f, -5.0f},
                             // +-5 V: the peaks sit at the ends and clamp.
                             SampleCase{5, 0, 10000, 0.0f, 4.99755859375f, -5.0f},
                             // 0-10 V: the negative half reads 0.
                             SampleCase{0, 0, 10000, 0.0f, 5.0f, 0.0f},
                             // 0-1.25 V: clamped at the top.
                             SampleCase{3, 0, 10000, 0.0f, 1.249694824f, 0.0f},
                             // A faster clock sees a tenth of the period.
                             SampleCase{4, 0, 1000, 0.0f, 0.78125f, 2.2705078125f},
                             // The other channels are grounded.
                             SampleCase{4, 3, 10000, 0.0f, 0.0f, 0.0f}),
                         [](const auto& info) {
                           const SampleCase& c = info.param;
                           return "GainCode" + Spelled(c.gainCode) + "Channel" + Spelled(c.channel) + "Every" +
                                  Spelled(c.periodTicks) + "Ticks";
                         });

TEST_F(AcquisitionTest, FirstSamplesOfTheProgramsAcquisition) {
  StartAcquisition();
  Elapse(1s);
  const std::vector<float> samples = CopiedSamples();
  // Multiples of 64 steps of 20/4096 V. Sample 3 shows the rounding to the nearest step: 5
  // sin(0.1885) = 0.9369 V is 191.9 steps and reads as 192, or 0.9375.
  EXPECT_THAT(std::vector<float>(samples.begin(), samples.begin() + 4), ElementsAre(0.0f, 0.3125f, 0.625f, 0.9375f));
}

// Subsystems 0 and 1 both stop the analog task; 3, the digital port, leaves it running.
struct StopCase {
  LONG subsystem;
  bool stops;
};

class StopTest : public AcquisitionTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, StopEndsTheTaskWithoutEvent) {
  const auto sink = AdvisedSink();
  StartAcquisition();
  // Halfway through the 1 s buffer, so the task is certainly still running when the stop arrives.
  Elapse(500ms);
  WriteStop(GetParam().subsystem);
  EXPECT_EQ(Refresh(), 0);
  EXPECT_EQ(Message(), GetParam().stops ? "AI task 1 stopped" : "No task running");
  Elapse(2s);
  // The 2 s go well past the old due time. A task that was not stopped has raised its one event by
  // now and is over, which is why the second stop finds nothing in either case.
  EXPECT_EQ(sink->calls.size(), GetParam().stops ? 0u : 1u);

  // Stopping again finds nothing to stop, and still succeeds.
  EXPECT_EQ(Refresh(), 0);
  EXPECT_EQ(Message(), "No task running");
}

INSTANTIATE_TEST_SUITE_P(Subsystems, StopTest,
                         ::testing::Values(StopCase{1, true}, StopCase{0, true}, StopCase{3, false}),
                         [](const auto& info) { return "Subsystem" + Spelled(info.param.subsystem); });

TEST_F(AcquisitionTest, StartWhileRunningIsRefusedAndTheTaskCompletes) {
  const auto sink = AdvisedSink();
  StartAcquisition();
  const auto start = clock_.Now();
  Elapse(500ms);
  WritePacedStart();
  // A refusal must leave the running task as it was. The checks below show it: the event still
  // comes 1 s after the first start, carries task number 1, and the next accepted start is task 2,
  // so refused starts use up no number.
  EXPECT_EQ(Refresh(), 5);
  EXPECT_EQ(Message(), "Board busy: a task is running");
  WriteInitialise(0);
  EXPECT_EQ(Refresh(), 5);
  // The digital port is another subsystem and stays free.
  WriteDigitalRead();
  EXPECT_EQ(Refresh(), 0);

  Elapse(500ms);
  ASSERT_EQ(sink->calls.size(), 1u);
  EXPECT_EQ(sink->calls[0].at - start, 1s);
  EXPECT_EQ(sink->calls[0].values[0], 1);

  WritePacedStart();
  ASSERT_EQ(Refresh(), 0);
  EXPECT_THAT(Message(), HasSubstr("AI task 2 started"));
  Elapse(1s);
  ASSERT_EQ(sink->calls.size(), 2u);
  EXPECT_EQ(sink->calls[1].values[0], 2);
}

// A row says what becomes of a running task when the driver name is written again: the same name
// keeps it, an empty or different one ends it.
struct NameCase {
  const char16_t* name;
  bool keepsTask;
  LONG readResult;  // of a digital read afterwards
};

class DriverNameTest : public AcquisitionTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DriverNameTest, AnotherNameUnloadsTheDriver) {
  const auto sink = AdvisedSink();
  StartAcquisition();
  // No Refresh follows, so writing the property must itself drop the task; otherwise its event
  // would come within the next 2 s.
  PutText(dispid::Req_DLL_name, GetParam().name);
  Elapse(2s);
  EXPECT_EQ(sink->calls.size(), GetParam().keepsTask ? 1u : 0u);
  // WriteDigitalRead leaves the driver name alone, so this read meets the name under test: 0 with
  // the board still open, 1 for the empty name, 2 for the other driver.
  WriteDigitalRead();
  EXPECT_EQ(Refresh(), GetParam().readResult) << Message();

  // The next initialisation brings everything back.
  WriteInitialise(0);
  ASSERT_EQ(Refresh(), 0);
  WritePacedStart();
  ASSERT_EQ(Refresh(), 0) << Message();
  Elapse(1s);
  // The second task adds one event to whatever the first one raised.
  EXPECT_EQ(sink->calls.size(), GetParam().keepsTask ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Names, DriverNameTest,
                         ::testing::Values(NameCase{u"qmb6080s", true, 0}, NameCase{u"", false, 1},
                                           NameCase{u"qmb6081s", false, 2}),
                         [](const auto& info) {
                           const std::u16string_view name = info.param.name;
                           return name.empty() ? std::string("Empty") : Spelled(std::string(name.begin(), name.end()));
                         });

TEST_F(AcquisitionTest, ReleasingTheControlStopsItsTask) {
  // The sink is held outside the scope below, so its record can still be read after the control
  // has gone.
  const auto sink = RecordingSink::Make(&clock_);
  {
    com::ComPtr<IDispatch> object = Create();
    Advise(object.get(), sink.get());
    StartAcquisition(object.get());
  }
  Elapse(2s);
  EXPECT_TRUE(sink->calls.empty());
  EXPECT_FALSE(apartment_->NextDue()) << "the task's timer outlived the control";
}

// A release on another thread breaks the apartment's rules; it may not
// stop the task cleanly there, but the timer must not reach a freed task.
TEST_F(AcquisitionTest, ReleasingTheControlOnAnotherThreadLeavesNoTimerBehind) {
  const auto sink = RecordingSink::Make(&clock_);
  com::ComPtr<IDispatch> object = Create();
  Advise(object.get(), sink.get());
  StartAcquisition(object.get());
  // Joining before the clock moves means the release has finished on the other thread by the time
  // timers run here.
  std::thread([&object] { object = nullptr; }).join();
  Elapse(2s);
  EXPECT_TRUE(sink->calls.empty());
  EXPECT_FALSE(apartment_->NextDue()) << "the task's timer outlived the control";
}

TEST_F(AcquisitionTest, ReleasingTheControlInsideTheEventIsSafe) {
  const auto sink = RecordingSink::Make(&clock_);
  com::ComPtr<IDispatch> object = Create();
  Advise(object.get(), sink.get());
  StartAcquisition(object.get());
  // Drops the test's reference while the control is still raising the event, so the control has to
  // last until that call returns. The later Elapse would reveal a timer left behind.
  sink->onEvent = [&] { object = nullptr; };
  Elapse(1s);
  EXPECT_EQ(sink->calls.size(), 1u);
  EXPECT_FALSE(object);
  Elapse(2s);
  EXPECT_EQ(sink->calls.size(), 1u);
}

TEST_F(AcquisitionTest, OnlyAdvisedSinksHearTheEvent) {
  const auto gone = AdvisedSink();
  const auto first = AdvisedSink();
  const auto second = AdvisedSink();
  // Cookies count up from 1 in the order of Advise on this new control, so the three sinks hold 1,
  // 2 and 3.
  const DWORD goneCookie = 1, secondCookie = 3;
  Unadvise(control(), goneCookie);
  // The first sink, called first, unadvises the second before its turn.
  first->onEvent = [&] { Unadvise(control(), secondCookie); };
  StartAcquisition();
  Elapse(1s);
  EXPECT_TRUE(gone->calls.empty());
  EXPECT_EQ(first->calls.size(), 1u);
  EXPECT_TRUE(second->calls.empty());
}

TEST_F(AcquisitionTest, FailingSinkDoesNotKeepOthersFromTheEvent) {
  const auto failing = AdvisedSink();
  // The sink records a call before it returns this answer, so the failed call is counted too.
  failing->answer = DISP_E_EXCEPTION;
  const auto other = AdvisedSink();
  StartAcquisition();
  Elapse(1s);
  EXPECT_EQ(failing->calls.size(), 1u);
  EXPECT_EQ(other->calls.size(), 1u);
  WritePacedStart();
  // Had the failure left the task marked as running, this start would be refused with 5.
  EXPECT_EQ(Refresh(), 0) << Message();
}

TEST_F(AcquisitionTest, HandlerCopiesTheBufferInsideTheEvent) {
  const auto sink = AdvisedSink();
  std::vector<float> samples;
  sink->onEvent = [&] { samples = CopiedSamples(); };
  StartAcquisition();
  Elapse(1s);
  // The array has 101 elements although the task took 100 samples.
  ASSERT_EQ(samples.size(), 101u);
  EXPECT_EQ(samples[25], 5.0f);
}

TEST_F(AcquisitionTest, NextTaskMayStartInsideTheEvent) {
  const auto sink = AdvisedSink();
  StartAcquisition();
  bool restarted = false;
  sink->onEvent = [&] {
    // The first event finds false and starts a task; the second finds true and returns. Without
    // the guard each event would start another task.
    if (std::exchange(restarted, true)) return;
    WritePacedStart();
    EXPECT_EQ(Refresh(), 0) << Message();
  };
  Elapse(1s);
  // Task 2 started at 1 s and is due at 2 s, so it must not be heard yet.
  ASSERT_EQ(sink->calls.size(), 1u);
  Elapse(1s);
  ASSERT_EQ(sink->calls.size(), 2u);
  EXPECT_EQ(sink->calls[1].values[0], 2);
}

TEST_F(AcquisitionTest, PacedStartNeedsAnApartmentOnTheCallingThread) {
  WriteInitialise(0);
  ASSERT_EQ(Refresh(), 0);
  WritePacedStart();
  // A thread that never initialised COM has no apartment to pace a task on.
  LONG result = -1;
  // SetUp initialised COM on the test's thread, where the board was opened; just the paced start
  // moves to the new thread. The join makes result readable afterwards.
  std::thread([&] { result = Refresh(); }).join();
  EXPECT_EQ(result, 11);
  EXPECT_EQ(Message(), "A paced task needs COM initialised on this thread");
  EXPECT_FALSE(apartment_->NextDue());
}

TEST_F(AcquisitionTest, ControlsRunTheirOwnTasks) {
  com::ComPtr<IDispatch> di = Create(), ai = Create();
  const auto diSink = AdvisedSink(di.get());
  const auto aiSink = AdvisedSink(ai.get());
  StartAcquisition(ai.get());
  Elapse(300ms);
  // A task on one control leaves the other free.
  StartAcquisition(di.get());
  // The first task is now at 1 s and due. The second began at 0.3 s and is due at 1.3 s, after the
  // next step of 300 ms.
  Elapse(700ms);
  EXPECT_EQ(aiSink->calls.size(), 1u);
  EXPECT_TRUE(diSink->calls.empty());
  Elapse(300ms);
  EXPECT_EQ(aiSink->calls.size(), 1u);
  EXPECT_EQ(diSink->calls.size(), 1u);
}

TEST_F(AcquisitionTest, EventComesOnTheRealClock) {
  // Takes away the fake clock that SetUp installed. The sink still stamps calls from clock_, so
  // their times mean nothing here and are not checked.
  com::SetApartmentClock(nullptr);
  const auto sink = AdvisedSink();
  WriteInitialise(0);
  ASSERT_EQ(Refresh(), 0);
  WritePacedStart();
  PutI4(dispid::Sel_buf_samples, 10);
  PutI4(dispid::Evt_Tim_ratePeriod, 1000);
  ASSERT_EQ(Refresh(), 0) << Message();
  // Ten samples of 1 ms fill the buffer in about 10 ms; the 10 s are just a limit for a slow
  // machine.
  EXPECT_TRUE(apartment_->PumpUntil([&] { return !sink->calls.empty(); }, 10s));
  EXPECT_EQ(sink->calls.size(), 1u);
}

}  // namespace
}  // namespace quorvane::sr::testing
