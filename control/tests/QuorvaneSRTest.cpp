// SPDX-License-Identifier: MIT
// The wrapper against the recording control: each member goes out with the
// contract's DISPID, flags and types (written here as the contract numbers
// them, so a wrong identifier in the shared header shows too), failures come
// back as the platform's errors, and events reach their handlers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "control/QuorvaneSR.h"
#include "platform/com/SafeArray.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "testing/ExpectedCalls.h"
#include "testing/RecordingControl.h"

namespace {

using namespace recording;

// Runs a real TQuorvaneSR against a control that records what it is asked. The application is
// shared by the whole suite, while each test gets its own registration, recorder and wrapper, so
// instance 1 in the tests is that test's one control and its log starts empty.
class QuorvaneSRTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static storage keeps the arguments valid after this function returns, for as long as app
    // lives.
    static int argc = 1;
    static char name[] = "quorvane_control_test";
    static char* argv[] = {name, nullptr};
    app = new TApplication(argc, argv);
    app->Initialize();
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }

  void SetUp() override {
    // Messages for the user are collected in shown instead, where a test can compare them or check
    // that there were none.
    app->SetExceptionPresenter([this](const std::string&, const std::string& message) { shown.push_back(message); });
    control = std::make_unique<TQuorvaneSR>(nullptr);
    // Two arbitrary bytes that the activation test looks for again in the recorded Load.
    control->SetControlData({std::byte{0xE5}, std::byte{0x02}});
  }
  // The wrapper goes first, while the presenter and the registration still stand. The presenter
  // captures this fixture, so it must be taken out of the longer-lived application before the
  // fixture ends.
  void TearDown() override {
    control.reset();
    app->SetExceptionPresenter(nullptr);
  }

  static TApplication* app;
  // Declared ahead of recorder, which is initialised from it, and of control, so that it is
  // destroyed after both.
  Registration registration;
  Recorder& recorder = registration.GetRecorder();
  std::unique_ptr<TQuorvaneSR> control;
  std::vector<std::string> shown;
};
TApplication* QuorvaneSRTest::app = nullptr;

struct ErrorSeen {
  std::string className;
  std::string message;
};

// Turns the outcome of a call into text a table can hold. A call that returns normally gives the
// class name "nothing", which matches no expected class, so a missing error fails with a readable
// difference. Only the platform's Exception family is caught; another type would leave this
// function and fail the test.
ErrorSeen Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& e) {
    // Caught by reference to the base, so the thrown object is not sliced and ClassName can still
    // tell EOleSysError from EOleException.
    return {e.ClassName(), e.Message()};
  }
  return {"nothing", ""};
}

// Each row pairs one generated setter with the single call it must cause. For Set_Req_device(-1)
// that is {1, PUT, 126, VT_I2, -1}: instance 1, a property put, DISPID 126, a 16-bit value of -1.
// The empty Req_DLL_name expects nullptr because an empty text travels as a null BSTR. Rows use
// both ends of the 16-bit range and the top of the 32-bit one, where a wrong type would change the
// value.
TEST_F(QuorvaneSRTest, EveryWriteGoesOutAsAPutOfItsDeclaredType) {
  const struct {
    const char* member;
    std::function<void(TQuorvaneSR&)> write;
    ExpectedCall sent;
  } cases[] = {
      {"Req_DLL_name", [](TQuorvaneSR& c) { c.Set_Req_DLL_name(u"qmb6080s"); }, {1, PUT, 2, VT_BSTR, u"qmb6080s"}},
      {"Req_DLL_name empty", [](TQuorvaneSR& c) { c.Set_Req_DLL_name(u""); }, {1, PUT, 2, VT_BSTR, nullptr}},
      {"Req_device", [](TQuorvaneSR& c) { c.Set_Req_device(-1); }, {1, PUT, 126, VT_I2, -1}},
      {"Evt_Tim_rateChannel", [](TQuorvaneSR& c) { c.Set_Evt_Tim_rateChannel(253); }, {1, PUT, 29, VT_I2, 253}},
      {"Sel_buf_N", [](TQuorvaneSR& c) { c.Set_Sel_buf_N(-32768); }, {1, PUT, 113, VT_I2, -32768}},
      {"Sel_chan_N", [](TQuorvaneSR& c) { c.Set_Sel_chan_N(32767); }, {1, PUT, 117, VT_I2, 32767}},
      {"Sel_chan_start", [](TQuorvaneSR& c) { c.Set_Sel_chan_start(12); }, {1, PUT, 137, VT_I2, 12}},
      {"Sel_chan_startGainCode", [](TQuorvaneSR& c) { c.Set_Sel_chan_startGainCode(13); }, {1, PUT, 138, VT_I2, 13}},
      {"Evt_Tim_ratePeriod",
       [](TQuorvaneSR& c) { c.Set_Evt_Tim_ratePeriod(2147483647); },
       {1, PUT, 33, VT_I4, 2147483647}},
      {"Sel_buf_samples", [](TQuorvaneSR& c) { c.Set_Sel_buf_samples(100); }, {1, PUT, 116, VT_I4, 100}},
      {"Req_op", [](TQuorvaneSR& c) { c.Set_Req_op(4); }, {1, PUT, 127, VT_I4, 4}},
      {"Req_subsystem", [](TQuorvaneSR& c) { c.Set_Req_subsystem(21); }, {1, PUT, 132, VT_I4, 21}},
      {"Req_mode", [](TQuorvaneSR& c) { c.Set_Req_mode(22); }, {1, PUT, 128, VT_I4, 22}},
      {"Evt_Tim_type", [](TQuorvaneSR& c) { c.Set_Evt_Tim_type(8); }, {1, PUT, 142, VT_I4, 8}},
      {"Evt_Tim_rateMode", [](TQuorvaneSR& c) { c.Set_Evt_Tim_rateMode(23); }, {1, PUT, 30, VT_I4, 23}},
      {"Evt_Tim_rateClock", [](TQuorvaneSR& c) { c.Set_Evt_Tim_rateClock(24); }, {1, PUT, 31, VT_I4, 24}},
      {"Evt_Tim_rateGate", [](TQuorvaneSR& c) { c.Set_Evt_Tim_rateGate(2); }, {1, PUT, 32, VT_I4, 2}},
      {"Evt_Str_type", [](TQuorvaneSR& c) { c.Set_Evt_Str_type(25); }, {1, PUT, 49, VT_I4, 25}},
      {"Evt_Stp_type", [](TQuorvaneSR& c) { c.Set_Evt_Stp_type(5); }, {1, PUT, 82, VT_I4, 5}},
      {"Sel_buf_notify", [](TQuorvaneSR& c) { c.Set_Sel_buf_notify(26); }, {1, PUT, 133, VT_I4, 26}},
      {"Sel_chan_format", [](TQuorvaneSR& c) { c.Set_Sel_chan_format(-27); }, {1, PUT, 135, VT_I4, -27}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    // The mark limits the comparison to this row's calls. Exactly one invoke must follow it, so a
    // setter that also read or wrote something else would fail.
    const auto mark = recorder.Mark();
    c.write(*control);
    EXPECT_TRUE(InvokesAre(recorder.InvokesSince(mark), {c.sent}));
  }
}

TEST_F(QuorvaneSRTest, EveryReadIsAGetAndGivesWhatTheControlHolds) {
  // Wraps a numeric getter and widens its SHORT or LONG to long long, the type in which the table
  // holds its numbers. The getter has already returned its declared type by then, so a value
  // narrowed on the way stays visible.
  auto number = [](auto read) { return [read](TQuorvaneSR& c) { return Value{static_cast<long long>(read(c))}; }; };
  // Each value its own, and each at an end of its type's range or beyond
  // 16 bits where the type allows, so that a read of another member or a
  // narrowed one shows.
  const struct {
    const char* member;
    std::function<Value(TQuorvaneSR&)> read;
    DISPID id;
    // What the recording control is given for this DISPID, and what the typed getter must give
    // back.
    Value held;
  } cases[] = {
      {"Req_DLL_name", [](TQuorvaneSR& c) { return Value{c.Get_Req_DLL_name()}; }, 2, std::u16string(u"qmb6080s")},
      {"Message", [](TQuorvaneSR& c) { return Value{c.Get_Message()}; }, 120,
       std::u16string(u"Device 3 is not installed \u00e9")},
      {"Req_device", number([](TQuorvaneSR& c) { return c.Get_Req_device(); }), 126, -1LL},
      {"Evt_Tim_rateChannel", number([](TQuorvaneSR& c) { return c.Get_Evt_Tim_rateChannel(); }), 29, 253LL},
      {"Sel_buf_N", number([](TQuorvaneSR& c) { return c.Get_Sel_buf_N(); }), 113, -32768LL},
      {"Sel_chan_N", number([](TQuorvaneSR& c) { return c.Get_Sel_chan_N(); }), 117, 32767LL},
      {"Sel_chan_start", number([](TQuorvaneSR& c) { return c.Get_Sel_chan_start(); }), 137, 12LL},
      {"Sel_chan_startGainCode", number([](TQuorvaneSR& c) { return c.Get_Sel_chan_startGainCode(); }), 138, 13LL},
      {"Res_Sta_ioValue", number([](TQuorvaneSR& c) { return c.Get_Res_Sta_ioValue(); }), 7, -2147483648LL},
      {"Evt_Tim_ratePeriod", number([](TQuorvaneSR& c) { return c.Get_Evt_Tim_ratePeriod(); }), 33, 2147483647LL},
      {"Sel_buf_samples", number([](TQuorvaneSR& c) { return c.Get_Sel_buf_samples(); }), 116, 70000LL},
      {"Res_result", number([](TQuorvaneSR& c) { return c.Get_Res_result(); }), 3, 1234LL},
      {"Evt_Tim_rateMode", number([](TQuorvaneSR& c) { return c.Get_Evt_Tim_rateMode(); }), 30, 70001LL},
      {"Evt_Tim_rateClock", number([](TQuorvaneSR& c) { return c.Get_Evt_Tim_rateClock(); }), 31, -70002LL},
      {"Evt_Tim_rateGate", number([](TQuorvaneSR& c) { return c.Get_Evt_Tim_rateGate(); }), 32, 70003LL},
      {"Evt_Str_type", number([](TQuorvaneSR& c) { return c.Get_Evt_Str_type(); }), 49, 70004LL},
      {"Evt_Stp_type", number([](TQuorvaneSR& c) { return c.Get_Evt_Stp_type(); }), 82, 70005LL},
      {"Req_op", number([](TQuorvaneSR& c) { return c.Get_Req_op(); }), 127, 70006LL},
      {"Req_mode", number([](TQuorvaneSR& c) { return c.Get_Req_mode(); }), 128, 70007LL},
      {"Req_subsystem", number([](TQuorvaneSR& c) { return c.Get_Req_subsystem(); }), 132, 70008LL},
      {"Sel_buf_notify", number([](TQuorvaneSR& c) { return c.Get_Sel_buf_notify(); }), 133, 70009LL},
      {"Sel_chan_format", number([](TQuorvaneSR& c) { return c.Get_Sel_chan_format(); }), 135, -70010LL},
      {"Evt_Tim_type", number([](TQuorvaneSR& c) { return c.Get_Evt_Tim_type(); }), 142, 70011LL},
  };
  Instance& slot = recorder.GetInstance(1);
  // All the values are in place before the first read, so a getter with a wrong DISPID returns
  // another row's number rather than an empty default.
  for (const auto& c : cases) slot.Set(c.id, c.held);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const auto mark = recorder.Mark();
    EXPECT_EQ(Describe(c.read(*control)), Describe(c.held));
    // A read must be one property get without arguments, and nothing besides.
    EXPECT_TRUE(InvokesAre(recorder.InvokesSince(mark), {{1, GET, c.id}}));
  }
}

// The results of requests have no setter; a request property has both.
template <class Control>
concept WritesAResult = requires(Control& c) {
  // The three checks are joined by "or", so one stray setter is enough to make the concept true
  // and break the assertion below. Inside a template's requires-expression a missing member gives
  // false instead of a compile error. The setters are missing because the accessor macro for
  // ReadOnly expands to nothing.
  c.Set_Message(u"");
}
|| requires(Control& c) { c.Set_Res_Sta_ioValue(0); }
|| requires(Control& c) { c.Set_Res_result(0); };
// The counterpart that must hold: it shows that a setter which does exist is found this way, so
// the negative assertion does not pass merely because no setter could be.
template <class Control>
concept WritesARequest = requires(Control& c) {
  c.Set_Req_device(0);
};
// Checked by the compiler, so a property whose access changes in the member table stops the build
// of this test.
static_assert(!WritesAResult<TQuorvaneSR>);
static_assert(WritesARequest<TQuorvaneSR>);

// The answers are scripted first, then each method is called once, and finally the log is compared
// as a whole. This covers both directions: arguments going out in their declared types and results
// coming back through VT_I2 and VT_I4.
TEST_F(QuorvaneSRTest, MethodsPassTheirArgumentsInTheContractsTypes) {
  Instance& slot = recorder.GetInstance(1);
  slot.gainCode = 6;
  slot.ticks = 12345;
  // The control is told to fill the array with two values but to return 3, so the method's result
  // cannot be confused with the number of elements written.
  slot.copy = {CopyScript::Mode::Fill, {1.5f, -2.5f}, {}, 3};
  com::unique_variant target;
  // 101 elements from index 0, so the indices run from 0 to 100, as the call below asks and the
  // recorded ArrayRef repeats.
  SAFEARRAYBOUND bound{101, 0};
  target->vt = VT_ARRAY | VT_R4;
  target->parray = SafeArrayCreate(VT_R4, 1, &bound);

  control->Refresh();
  EXPECT_EQ(control->ConvertGainToCode(-1.0f), 6);
  EXPECT_EQ(control->ConvertPeriodToTicks(253, 0.01f), 12345);
  EXPECT_EQ(control->CopyBufferToArray(-7, 0, 100, *target.get(), 4, 0.5f, 0.25f), 3);

  // Compares every invoke since the test began, which also fixes their order and rules out extra
  // ones. Arguments are listed in declared order. The array argument names target's own address,
  // so passing a copy of the VARIANT would fail even with equal contents.
  EXPECT_TRUE(InvokesAre(recorder.Invokes(),
                         {
                             {1, CALL, -550},
                             {1, CALL, 149, {{VT_R4, -1.0f}}},
                             {1, CALL, 151, {{VT_I2, 253}, {VT_R4, 0.01f}}},
                             {1,
                              CALL,
                              168,
                              {{VT_I2, -7},
                               {VT_I4, 0},
                               {VT_I4, 100},
                               {VT_VARIANT | VT_BYREF, ArrayRef{VT_ARRAY | VT_R4, 0, 100, target.get(), true}},
                               {VT_I4, 4},
                               {VT_R4, 0.5f},
                               {VT_R4, 0.25f}}},
                         }));
  // The control wrote into the caller's own array.
  FLOAT first = 0;
  // Index 1 is the second scripted value, -2.5. A freshly created array holds zeros, so this
  // number can only have come from the control.
  LONG index = 1;
  ASSERT_EQ(SafeArrayGetElement(target->parray, &index, &first), S_OK);
  EXPECT_EQ(first, -2.5f);
}

// Two writes must give five calls: create, load and advise once, then one invoke for each write.
// The advise comes before the first invoke, so an event raised during that invoke would already
// have a sink.
TEST_F(QuorvaneSRTest, TheControlIsActivatedOnceBeforeItsFirstUse) {
  control->Set_Req_op(1);
  control->Set_Req_op(2);
  std::vector<Kind> kinds;
  for (const auto& call : recorder.Calls()) kinds.push_back(call.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Create, Kind::Load, Kind::Advise, Kind::Invoke, Kind::Invoke}))
      << DescribeAll(recorder.Calls());
  // Entry 1 is the Load, and it must carry the bytes SetUp handed to SetControlData.
  EXPECT_EQ(recorder.Calls()[1].bytes, (std::vector<std::byte>{std::byte{0xE5}, std::byte{0x02}}));
}

// Runs three kinds of failure through a put, a get and a method call, nine combinations on one
// wrapper. Since the same wrapper serves them all, a failed call must also leave it usable for the
// next.
TEST_F(QuorvaneSRTest, AFailingCallRaisesThePlatformsError) {
  // Taken from the platform instead of being spelled out, so the test does not depend on the
  // wording. A code without a text falls back to its hexadecimal form, as the second row expects.
  const std::string accessDenied = com::SystemErrorText(E_ACCESSDENIED);
  const struct {
    const char* what;
    Failure failure;
    const char* className;
    std::string message;
  } failures[] = {
      {"plain code", Failure::Code(E_ACCESSDENIED), "EOleSysError", accessDenied},
      {"code without a text", Failure::Code(CONNECT_E_NOCONNECTION), "EOleSysError", "OLE error 80040200"},
      {"exception", Failure::Exception("Board 3 is on fire"), "EOleException", "Board 3 is on fire"},
  };
  const struct {
    const char* what;
    std::function<void(TQuorvaneSR&)> call;
  } calls[] = {
      {"put", [](TQuorvaneSR& c) { c.Set_Req_device(1); }},
      {"get", [](TQuorvaneSR& c) { c.Get_Message(); }},
      {"method", [](TQuorvaneSR& c) { c.ConvertGainToCode(2.0f); }},
  };
  for (const auto& f : failures) {
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(f.what) + " on a " + c.what);
      // Failures are armed by the invoke's number, counted from 1: after four invokes the next is
      // number 5, InvokeCount() + 1.
      recorder.FailInvoke(recorder.InvokeCount() + 1, f.failure);
      const ErrorSeen seen = Thrown([&] { c.call(*control); });
      EXPECT_EQ(seen.className, f.className);
      EXPECT_EQ(seen.message, f.message);
    }
  }
}

// Sends each event in shapes that fit and shapes that do not, and checks which handler ran and
// with what. Arguments may come by reference, by value or mixed, but their count and their types
// must match exactly; otherwise no handler runs and the sender still gets S_OK.
TEST_F(QuorvaneSRTest, EachEventTakesItsArgumentsAndIgnoresWhatDoesNotFit) {
  struct Seen {
    const char* handler;
    TObject* sender;
    // LONG holds the 16-bit arguments as well, so one list serves all three handlers.
    std::vector<LONG> args;
  };
  std::vector<Seen> seen;
  control->OnBufferFilled = [&](TObject* sender, SHORT& task, SHORT& device, SHORT& subsystem, SHORT& mode,
                                SHORT& bufIndex) {
    seen.push_back({"OnBufferFilled", sender, {task, device, subsystem, mode, bufIndex}});
  };
  control->OnCriticalError = [&](TObject* sender, SHORT& task, SHORT& device, SHORT& subsystem, SHORT& mode) {
    seen.push_back({"OnCriticalError", sender, {task, device, subsystem, mode}});
  };
  control->OnDataLost = [&](TObject* sender, SHORT& task, SHORT& device, SHORT& subsystem, SHORT& mode, LONG& bufIndex,
                            LONG& bufElement) {
    seen.push_back({"OnDataLost", sender, {task, device, subsystem, mode, bufIndex, bufElement}});
  };
  control->Set_Req_op(0);  // activates: the sink is advised
  // Fatal on purpose: without a sink no event could arrive, and each row that expects silence
  // would pass for the wrong reason.
  ASSERT_EQ(recorder.GetInstance(1).SinkCount(), 1);

  // Each value differs from its neighbours, so arguments delivered in the wrong order show. rgvarg
  // holds them last-first, and Deliver has to turn them round.
  SHORT values[6] = {1, 2, 3, 4, 5, 6};
  // Beyond 16 bits, so that a narrowed one shows.
  LONG wide[2] = {70000, -70001};
  // Sets the pointer through byref, which shares its storage in the VARIANT union with the piVal
  // and plVal that EventArg reads.
  auto reference = [](VARTYPE vt, void* to) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt | VT_BYREF;
    v.byref = to;
    return v;
  };
  // These point into values and wide, which therefore have to outlive the table of cases.
  auto byRef = [&](int i) { return reference(VT_I2, &values[i]); };
  auto byValue = [&](int i) { return com::MakeVariantI2(values[i]); };
  auto wideByRef = [&](int i) { return reference(VT_I4, &wide[i]); };
  auto wideByValue = [&](int i) { return com::MakeVariantI4(wide[i]); };
  // The type is right and only the pointer is null. EventArg hands that null on, and Deliver's
  // check of its references must stop before one is dereferenced.
  const VARIANT nullRef = reference(VT_I2, nullptr), nullWideRef = reference(VT_I4, nullptr);

  // 70000 cut to 16 bits would arrive as 4464 (70000 - 65536), so an OnDataLost argument squeezed
  // through a SHORT cannot match.
  const std::vector<LONG> five{1, 2, 3, 4, 5}, four{1, 2, 3, 4}, lost{1, 2, 3, 4, 70000, -70001};
  const struct {
    const char* what;
    // The rows with 4, 7 and 8 carry arguments that would suit one of the three handlers, so only
    // the identifier can keep them out: InvokeEvent has no case for these events.
    DISPID id;
    std::vector<VARIANT> args;
    const char* handler;  // nullptr: none is called
    std::vector<LONG> received;
  } cases[] = {
      {"by reference", 1, {byRef(0), byRef(1), byRef(2), byRef(3), byRef(4)}, "OnBufferFilled", five},
      {"by value", 1, {byValue(0), byValue(1), byValue(2), byValue(3), byValue(4)}, "OnBufferFilled", five},
      {"mixed", 1, {byRef(0), byValue(1), byRef(2), byValue(3), byRef(4)}, "OnBufferFilled", five},
      {"four arguments", 1, {byRef(0), byRef(1), byRef(2), byRef(3)}, nullptr, {}},
      {"six arguments", 1, {byRef(0), byRef(1), byRef(2), byRef(3), byRef(4), byRef(5)}, nullptr, {}},
      {"a 32-bit argument", 1, {byRef(0), byRef(1), byRef(2), byRef(3), com::MakeVariantI4(5)}, nullptr, {}},
      {"a null reference", 1, {byRef(0), byRef(1), byRef(2), byRef(3), nullRef}, nullptr, {}},
      {"OnCriticalError", 2, {byRef(0), byRef(1), byRef(2), byRef(3)}, "OnCriticalError", four},
      {"OnCriticalError by value", 2, {byValue(0), byValue(1), byValue(2), byValue(3)}, "OnCriticalError", four},
      {"OnCriticalError mixed", 2, {byValue(0), byRef(1), byValue(2), byRef(3)}, "OnCriticalError", four},
      {"OnCriticalError, three arguments", 2, {byRef(0), byRef(1), byRef(2)}, nullptr, {}},
      {"OnCriticalError, five arguments", 2, {byRef(0), byRef(1), byRef(2), byRef(3), byRef(4)}, nullptr, {}},
      {"OnCriticalError, a 32-bit argument", 2, {byRef(0), byRef(1), byRef(2), wideByRef(0)}, nullptr, {}},
      {"OnCriticalError, a null reference", 2, {nullRef, byRef(1), byRef(2), byRef(3)}, nullptr, {}},
      {"OnDataLost", 3, {byRef(0), byRef(1), byRef(2), byRef(3), wideByRef(0), wideByRef(1)}, "OnDataLost", lost},
      {"OnDataLost by value",
       3,
       {byValue(0), byValue(1), byValue(2), byValue(3), wideByValue(0), wideByValue(1)},
       "OnDataLost",
       lost},
      {"OnDataLost mixed",
       3,
       {byRef(0), byValue(1), byRef(2), byValue(3), wideByValue(0), wideByRef(1)},
       "OnDataLost",
       lost},
      {"OnDataLost, six 16-bit arguments",
       3,
       {byRef(0), byRef(1), byRef(2), byRef(3), byRef(4), byRef(5)},
       nullptr,
       {}},
      {"OnDataLost, a 32-bit task",
       3,
       {wideByRef(0), byRef(1), byRef(2), byRef(3), wideByRef(0), wideByRef(1)},
       nullptr,
       {}},
      {"OnDataLost, five arguments", 3, {byRef(0), byRef(1), byRef(2), byRef(3), wideByRef(0)}, nullptr, {}},
      {"OnDataLost, seven arguments",
       3,
       {byRef(0), byRef(1), byRef(2), byRef(3), wideByRef(0), wideByRef(1), wideByRef(1)},
       nullptr,
       {}},
      {"OnDataLost, a null reference",
       3,
       {byRef(0), byRef(1), byRef(2), byRef(3), wideByRef(0), nullWideRef},
       nullptr,
       {}},
      {"OnTimerTic with OnBufferFilled's shape", 8, {byRef(0), byRef(1), byRef(2), byRef(3), byRef(4)}, nullptr, {}},
      {"OnStopEvent with OnDataLost's shape",
       7,
       {byRef(0), byRef(1), byRef(2), byRef(3), wideByRef(0), wideByRef(1)},
       nullptr,
       {}},
      {"OnServiceDone with OnCriticalError's shape", 4, {byRef(0), byRef(1), byRef(2), byRef(3)}, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    // S_OK is expected for the ignored events too, as a host that cannot take an event must not
    // fail the control's call.
    EXPECT_EQ(recorder.GetInstance(1).RaiseEvent(c.id, c.args), S_OK);
    // Fatal, because the lines below use seen[0]. The count is exact, so a handler called twice
    // fails as well.
    ASSERT_EQ(seen.size(), c.handler ? 1u : 0u) << (seen.empty() ? "" : seen[0].handler);
    if (c.handler) {
      EXPECT_STREQ(seen[0].handler, c.handler);
      EXPECT_EQ(seen[0].sender, control.get());
      EXPECT_EQ(seen[0].args, c.received);
    }
  }
  // Events that did not fit were dropped silently, with no error put before the user.
  EXPECT_TRUE(shown.empty());
}

// An exception must not travel back into the control that raised the event. Each raise returns
// S_OK, and the message reaches the presenter installed in SetUp. Both platform error classes are
// thrown, across all three events.
TEST_F(QuorvaneSRTest, AnErrorInTheHandlerGoesToTheDefaultHandler) {
  control->OnBufferFilled = [](TObject*, SHORT&, SHORT&, SHORT&, SHORT&, SHORT&) {
    throw EOleException("copy refused", DISP_E_EXCEPTION, "test");
  };
  control->OnCriticalError = [](TObject*, SHORT&, SHORT&, SHORT&, SHORT&) {
    throw EOleException("message unreadable", DISP_E_EXCEPTION, "test");
  };
  control->OnDataLost = [](TObject*, SHORT&, SHORT&, SHORT&, SHORT&, LONG&, LONG&) {
    throw EOleSysError(E_ACCESSDENIED);
  };
  // This write activates the control; until then it has no sink to raise events on.
  control->Set_Req_op(0);
  Instance& object = recorder.GetInstance(1);
  EXPECT_EQ(object.RaiseBufferFilled(0, 0, 1, 3, 0), S_OK);
  EXPECT_EQ(object.RaiseCriticalError(1, 0, 1, 3, u"failed"), S_OK);
  EXPECT_EQ(object.RaiseDataLost(1, 0, 1, 3, 0, 40, u"lost"), S_OK);
  // In the order the events were raised, one message for each.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"copy refused", "message unreadable", EOleSysError(E_ACCESSDENIED).Message()}));

  // Unbound: nothing happens.
  control->OnBufferFilled = nullptr;
  // Assigning nullptr empties the std::function, which Deliver tests before it looks at the
  // arguments.
  control->OnCriticalError = nullptr;
  control->OnDataLost = nullptr;
  EXPECT_EQ(object.RaiseBufferFilled(0, 0, 1, 3, 0), S_OK);
  EXPECT_EQ(object.RaiseCriticalError(1, 0, 1, 3, u"failed"), S_OK);
  EXPECT_EQ(object.RaiseDataLost(1, 0, 1, 3, 0, 40, u"lost"), S_OK);
  // Still the three messages from the first round, so the unbound events added none.
  EXPECT_EQ(shown.size(), 3u);
}

}  // namespace
