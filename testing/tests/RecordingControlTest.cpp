// SPDX-License-Identifier: MIT
// The recording control is the yardstick of every handler test, so it is
// checked on its own here: what it records, what it answers, how it fails.

#include <gtest/gtest.h>

#include <array>

#include "control/QuorvaneSRIds.h"
#include "platform/com/Apartment.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/MemoryStream.h"
#include "platform/com/Object.h"
#include "platform/com/Registry.h"
#include "platform/com/SafeArray.h"
#include "testing/ExpectedCalls.h"
#include "testing/RecordingControl.h"

namespace {

using namespace recording;
namespace dispid = quorvane::dispid;
using com::ComPtr;

// An event sink that keeps what each event carried, and what the object's
// results read while the event was being delivered.
class Sink final : public com::Object<Sink, IDispatch> {
 public:
  // types and values run in parallel, one entry for each argument. result and message stay 0 and
  // empty when the sink has no object to read from.
  struct Event {
    DISPID id = 0;
    std::vector<VARTYPE> types;  // as in rgvarg, last argument first
    std::vector<LONG> values;
    LONG result = 0;
    std::u16string message;
  };
  std::vector<Event> events;
  IDispatch* object = nullptr;  // not owned; when set, its results are read

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Copies everything out during the call, because by-reference arguments need to stay valid only
  // until it returns.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    Event e;
    e.id = id;
    for (UINT i = 0; i < params->cArgs; ++i) {
      const VARIANT& arg = params->rgvarg[i];
      e.types.push_back(arg.vt);
      // Only short and long references are followed. Another type is entered as 0, with its real
      // type still visible in types.
      e.values.push_back(arg.vt == (VT_I2 | VT_BYREF) ? *arg.piVal : arg.vt == (VT_I4 | VT_BYREF) ? *arg.plVal : 0);
    }
    // Reading back from inside the event shows whether the results were set before it was raised.
    // These reads are calls on the object too, so the recorder lists them among the others.
    if (object) {
      com::unique_variant result, message;
      if (SUCCEEDED(com::GetProperty(object, dispid::Res_result, result.put()))) e.result = result->lVal;
      if (SUCCEEDED(com::GetProperty(object, dispid::Message, message.put())) && message->bstrVal)
        e.message = std::u16string(com::View(message->bstrVal));
    }
    events.push_back(e);
    return S_OK;
  }
};

class RecordingControlTest : public ::testing::Test {
 protected:
  // Goes through CoCreateInstance as a client would, so the registration and the factory are
  // exercised too. A failed creation is reported but does not stop the test, so the pointer can be
  // empty.
  ComPtr<IDispatch> Create() {
    ComPtr<IDispatch> object;
    const HRESULT hr =
        CoCreateInstance(quorvane::CLSID_QuorvaneSR, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, object.put_void());
    EXPECT_EQ(hr, S_OK);
    return object;
  }
  // The object's event connection point.
  static ComPtr<IConnectionPoint> EventPoint(const ComPtr<IDispatch>& object) {
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(
        object.query<IConnectionPointContainer>()->FindConnectionPoint(quorvane::DIID_IQuorvaneSREvents, point.put()),
        S_OK);
    return point;
  }
  static HRESULT Advise(const ComPtr<IConnectionPoint>& point, Sink* sink, DWORD* cookie) {
    // A missing point becomes an error code for the caller's check instead of a null dereference.
    return point ? point->Advise(static_cast<IDispatch*>(sink), cookie) : E_POINTER;
  }
  // The read is itself a recorded Invoke, so it takes a place in the sequence and in any count of
  // calls.
  static LONG GetI4(IDispatch* object, DISPID id) {
    com::unique_variant v;
    EXPECT_EQ(com::GetProperty(object, id, v.put()), S_OK);
    EXPECT_EQ(v->vt, VT_I4);
    return v->lVal;
  }

  // Members are built in this order: COM is started, the recorder emptied and the class registered
  // before liveAtStart is read, so whatever the registration keeps alive belongs to the baseline.
  // The pointers local to a test are gone before the registration is destroyed and COM closes.
  Registration registration;
  Recorder& recorder = registration.GetRecorder();
  long liveAtStart = com::LiveObjectCount();
};

// Two objects take turns, to show that there is one sequence across objects and that each entry
// carries the number of its object.
TEST_F(RecordingControlTest, RecordsEachCallWithTypesAndValuesAndKeepsProperties) {
  // A slot can be scripted before its object exists. Objects take slots in order of creation from
  // 1, so these ticks wait for the second one.
  recorder.GetInstance(2).ticks = 777;
  auto first = Create();
  auto second = Create();
  ASSERT_TRUE(first && second);

  com::unique_variant text;
  *text.put() = com::MakeVariantBstr(u"qmb6080s");
  EXPECT_EQ(com::PutProperty(first.get(), dispid::Req_DLL_name, *text.get()), S_OK);
  // Empty text ends up as a null BSTR here, which both the read of name and the expected entry
  // with nullptr depend on.
  EXPECT_EQ(com::PutProperty(second.get(), dispid::Req_DLL_name, com::MakeVariantBstr(u"")), S_OK);
  EXPECT_EQ(com::PutProperty(first.get(), dispid::Req_device, com::MakeVariantI2(-1)), S_OK);
  EXPECT_EQ(com::PutProperty(first.get(), dispid::Req_op, com::MakeVariantI4(4)), S_OK);
  // Written first argument first. The expected entry has the same order, because recording undoes
  // the reversal of rgvarg.
  std::array<VARIANT, 2> args{com::MakeVariantI2(253), com::MakeVariantR4(0.01f)};
  com::unique_variant ticks;
  EXPECT_EQ(com::InvokeMethod(second.get(), dispid::ConvertPeriodToTicks, args, ticks.put()), S_OK);
  EXPECT_EQ(ticks->vt, VT_I4);
  EXPECT_EQ(ticks->lVal, 777);
  com::unique_variant device;
  EXPECT_EQ(com::GetProperty(first.get(), dispid::Req_device, device.put()), S_OK);
  EXPECT_EQ(device->vt, VT_I2);
  EXPECT_EQ(device->iVal, -1);
  com::unique_variant name;
  EXPECT_EQ(com::GetProperty(second.get(), dispid::Req_DLL_name, name.put()), S_OK);
  EXPECT_EQ(name->vt, VT_BSTR);
  EXPECT_EQ(name->bstrVal, nullptr);

  // The list holds only property and method calls; the two creations are in the recorder but not
  // among its Invokes.
  EXPECT_TRUE(
      InvokesAre(recorder.Invokes(), {
                                         {1, PUT, dispid::Req_DLL_name, VT_BSTR, u"qmb6080s"},
                                         {2, PUT, dispid::Req_DLL_name, VT_BSTR, nullptr},
                                         {1, PUT, dispid::Req_device, VT_I2, -1},
                                         {1, PUT, dispid::Req_op, VT_I4, 4},
                                         {2, CALL, dispid::ConvertPeriodToTicks, {{VT_I2, 253}, {VT_R4, 0.01f}}},
                                         {1, GET, dispid::Req_device},
                                         {2, GET, dispid::Req_DLL_name},
                                     }));
  EXPECT_EQ(recorder.InstanceCount(), 2);
}

// Two fixed calls are compared with lists that are each wrong at a known place, to check that the
// message points at the first call that does not fit. In the missing case two calls were made and
// three expected, so it has to name call 3.
TEST_F(RecordingControlTest, AMismatchNamesTheCallAndPrintsTheWholeSequence) {
  auto object = Create();
  com::PutProperty(object.get(), dispid::Req_device, com::MakeVariantI2(3));
  com::PutProperty(object.get(), dispid::Req_op, com::MakeVariantI4(4));

  const struct {
    const char* what;
    std::vector<ExpectedCall> expected;
    const char* mentions;
  } cases[] = {
      {"value", {{1, PUT, dispid::Req_device, VT_I2, 2}, {1, PUT, dispid::Req_op, VT_I4, 4}}, "call 1 differs"},
      {"type", {{1, PUT, dispid::Req_device, VT_I4, 3}, {1, PUT, dispid::Req_op, VT_I4, 4}}, "call 1 differs"},
      {"object", {{1, PUT, dispid::Req_device, VT_I2, 3}, {2, PUT, dispid::Req_op, VT_I4, 4}}, "call 2 differs"},
      {"flags", {{1, PUT, dispid::Req_device, VT_I2, 3}, {1, GET, dispid::Req_op}}, "call 2 differs"},
      {"missing",
       {{1, PUT, dispid::Req_device, VT_I2, 3}, {1, PUT, dispid::Req_op, VT_I4, 4}, {1, CALL, dispid::Refresh}},
       "missing from call 3"},
      {"extra", {{1, PUT, dispid::Req_device, VT_I2, 3}}, "the first extra"},
      {"null against empty text",
       {{1, PUT, dispid::Req_device, VT_I2, 3}, {1, PUT, dispid::Req_op, VT_I4, u""}},
       "call 2 differs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = InvokesAre(recorder.Invokes(), c.expected);
    // A match would leave no message to search, so the test stops here if one is reported.
    ASSERT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find(c.mentions), std::string::npos) << result.message();
    // Req_op was the last call made. Finding it even when call 1 is the one that differs shows
    // that the printout does not end at the mismatch.
    EXPECT_NE(std::string(result.message()).find("PUT Req_op (127) VT_I4 4"), std::string::npos) << result.message();
  }
}

TEST_F(RecordingControlTest, ChosenCallsFailAsScriptedAndChangeNothing) {
  auto object = Create();
  // Counts all Invokes, so this fails the second call made, whichever member it is for.
  recorder.FailInvoke(2, Failure::Code(E_ACCESSDENIED));
  // Counts only puts of Req_op on object 1. The put of 2 already fails through the rule above and
  // does not count here: the put of 1 is the first match and the put of 3 the second, which is the
  // one that fails.
  recorder.FailMatching(1, dispid::Req_op, DISPATCH_PROPERTYPUT, 2, Failure::Exception("Board on fire", 0x8004ABCD));

  com::InvokeFailure failure;
  EXPECT_EQ(com::PutProperty(object.get(), dispid::Req_op, com::MakeVariantI4(1), &failure), S_OK);
  EXPECT_EQ(com::PutProperty(object.get(), dispid::Req_op, com::MakeVariantI4(2), &failure), E_ACCESSDENIED);
  EXPECT_EQ(GetI4(object.get(), dispid::Req_op), 1);  // the failed put left the value
  EXPECT_EQ(com::PutProperty(object.get(), dispid::Req_op, com::MakeVariantI4(3), &failure), DISP_E_EXCEPTION);
  EXPECT_EQ(failure.description, "Board on fire");
  EXPECT_EQ(failure.source, kExceptionSource);
  // 0x8004ABCD is too large for a signed 32-bit number, so the literal is unsigned and has to be
  // cast before it is compared.
  EXPECT_EQ(failure.scode, static_cast<SCODE>(0x8004ABCD));
  EXPECT_EQ(com::PutProperty(object.get(), dispid::Req_op, com::MakeVariantI4(4), &failure), S_OK);
  EXPECT_EQ(GetI4(object.get(), dispid::Req_op), 4);

  const auto calls = recorder.Invokes();
  // Four puts and two reads through GetI4; the reads are calls 3 and 6 in the list of results.
  ASSERT_EQ(calls.size(), 6u);
  const HRESULT results[] = {S_OK, E_ACCESSDENIED, S_OK, DISP_E_EXCEPTION, S_OK, S_OK};
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].hr, results[i]) << Describe(calls[i]);
}

// Three objects refuse at different moments: the first when asked later for persistence, the
// second during creation, the third on Load and Advise. The scripts have to be in place before
// each creation, since the second object is gone by the time its creation returns.
TEST_F(RecordingControlTest, RefusalsAtTheStart) {
  recorder.GetInstance(1).refusePersist = true;
  recorder.GetInstance(2).refusePersist = true;
  ComPtr<IUnknown> refusing;
  ASSERT_EQ(
      CoCreateInstance(quorvane::CLSID_QuorvaneSR, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, refusing.put_void()),
      S_OK);
  EXPECT_FALSE(refusing.try_query<IPersistStreamInit>());
  // Here the refused interface is the one asked for at creation, so the creation as a whole fails,
  // yet it still uses up slot 2. That is why the next object is number 3.
  EXPECT_EQ(CoCreateInstance(quorvane::CLSID_QuorvaneSR, nullptr, CLSCTX_INPROC_SERVER, IPersistStreamInit::iid,
                             ComPtr<IPersistStreamInit>().put_void()),
            E_NOINTERFACE);
  EXPECT_FALSE(recorder.GetInstance(2).Alive());  // made, refused, released

  recorder.GetInstance(3).loadResult = STG_E_READFAULT;
  recorder.GetInstance(3).adviseResult = CONNECT_E_ADVISELIMIT;
  auto third = Create();
  const std::array<std::byte, 3> block{std::byte{1}, std::byte{2}, std::byte{3}};
  // The stream is read before the scripted refusal is returned, which is what lets the record be
  // checked for all three bytes below.
  EXPECT_EQ(third.query<IPersistStreamInit>()->Load(com::CreateMemoryStream(block).get()), STG_E_READFAULT);
  auto sink = Sink::Make();
  DWORD cookie = 0;
  EXPECT_EQ(Advise(EventPoint(third), sink.get(), &cookie), CONNECT_E_ADVISELIMIT);
  // The refusal was answered ahead of the inner point, so no sink may have been stored.
  EXPECT_EQ(recorder.GetInstance(3).SinkCount(), 0);

  const auto& calls = recorder.Calls();
  auto load = std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.kind == Kind::Load; });
  ASSERT_NE(load, calls.end());
  EXPECT_EQ(load->instance, 3);
  EXPECT_EQ(load->bytes, std::vector<std::byte>(block.begin(), block.end()));
  EXPECT_EQ(load->hr, STG_E_READFAULT);
}

TEST_F(RecordingControlTest, CopyBufferToArrayDoesWhatItIsTold) {
  auto object = Create();
  // Passes target by reference as the fourth of seven arguments, so a script works on the test's
  // own variant, and returns the number the method handed back.
  auto call = [&](VARIANT& target) {
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_VARIANT | VT_BYREF;
    ref.pvarVal = &target;
    std::array<VARIANT, 7> args{com::MakeVariantI2(0), com::MakeVariantI4(0), com::MakeVariantI4(100), ref,
                                com::MakeVariantI4(4), com::MakeVariantR4(0), com::MakeVariantR4(0)};
    com::unique_variant result;
    EXPECT_EQ(com::InvokeMethod(object.get(), dispid::CopyBufferToArray, args, result.put()), S_OK);
    return result->lVal;
  };
  auto newArray = [] {
    com::unique_variant v;
    // 101 elements from lower bound 0, so indices 0 to 100. SafeArrayCreate zeroes them, which is
    // why an element nobody wrote reads as 0.
    SAFEARRAYBOUND bound{101, 0};
    v->vt = VT_ARRAY | VT_R4;
    v->parray = SafeArrayCreate(VT_R4, 1, &bound);
    return v;
  };
  auto element = [](VARIANT& v, LONG i) {
    // Starting at -1 keeps a failed read from passing for an element that is 0.
    FLOAT f = -1;
    EXPECT_EQ(SafeArrayGetElement(v.parray, &i, &f), S_OK);
    return f;
  };
  Instance& slot = recorder.GetInstance(1);

  // Two values for 101 elements: indices 0 and 1 are written, and index 2 shows that the rest is
  // left alone.
  slot.copy = {CopyScript::Mode::Fill, {1.5f, -2.25f}, {}, 0};
  auto filled = newArray();
  EXPECT_EQ(call(*filled.get()), 0);
  EXPECT_EQ(element(*filled.get(), 0), 1.5f);
  EXPECT_EQ(element(*filled.get(), 1), -2.25f);
  EXPECT_EQ(element(*filled.get(), 2), 0.0f);

  // The mode decides, not the values: 1.5 is replaced by a 1.0 that must not be written. The 17
  // shows that the returned number is scripted independently of the copying.
  slot.copy = {CopyScript::Mode::WriteNothing, {1.0f}, {}, 17};
  auto untouched = newArray();
  EXPECT_EQ(call(*untouched.get()), 17);
  EXPECT_EQ(element(*untouched.get(), 0), 0.0f);

  slot.copy = {CopyScript::Mode::Replace,
               {},
               [](VARIANT& target) {
                 // The array has to be freed before the variant is overwritten, or its only
                 // pointer would be lost.
                 VariantClear(&target);
                 target = com::MakeVariantI4(5);
               },
               0};
  auto replaced = newArray();
  call(*replaced.get());
  EXPECT_EQ(replaced->vt, VT_I4);

  const auto calls = recorder.Invokes();
  ASSERT_EQ(calls.size(), 3u);
  // calls[1] is the WriteNothing call. Its variant is still alive, so the recorded address can be
  // compared with it.
  EXPECT_TRUE(Matches({1,
                       CALL,
                       dispid::CopyBufferToArray,
                       {{VT_I2, 0},
                        {VT_I4, 0},
                        {VT_I4, 100},
                        {VT_VARIANT | VT_BYREF, ArrayRef{VT_ARRAY | VT_R4, 0, 100, untouched.get(), true}},
                        {VT_I4, 4},
                        {VT_R4, 0.0f},
                        {VT_R4, 0.0f}}},
                      calls[1]))
      << Describe(calls[1]);
}

TEST_F(RecordingControlTest, EventsReachAdvisedSinksNowOrFromTheApartment) {
  auto object = Create();
  auto point = EventPoint(object);
  auto sink = Sink::Make();
  DWORD cookie = 0;
  ASSERT_EQ(Advise(point, sink.get(), &cookie), S_OK);
  Instance& slot = recorder.GetInstance(1);

  // Raised directly, so the sink has the event by the time the call returns.
  EXPECT_EQ(slot.RaiseBufferFilled(1, 2, 3, 4, 5), S_OK);
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].id, dispid::OnBufferFilled);
  EXPECT_EQ(sink->events[0].types, std::vector<VARTYPE>(5, VT_I2 | VT_BYREF));
  EXPECT_EQ(sink->events[0].values, (std::vector<LONG>{5, 4, 3, 2, 1}));  // last-first

  slot.PostBufferFilled(0, 0, 1, 3, 9);
  EXPECT_EQ(sink->events.size(), 1u);  // not inside the call that posted it
  // Runs the apartment's queue until the second event is in, or gives up after five seconds. The
  // test must stop on a timeout, because the next line reads events[1].
  ASSERT_TRUE(com::Apartment::Current()->PumpUntil([&] { return sink->events.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(sink->events[1].values[0], 9);

  // Queued while the object is alive, but the connection and the references are given up before
  // the queue runs, so delivery finds no object.
  slot.PostBufferFilled(0, 0, 1, 3, 10);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  point.reset();
  object.reset();
  EXPECT_FALSE(slot.Alive());
  com::Apartment::Current()->RunPending();
  EXPECT_EQ(sink->events.size(), 2u);  // dropped: its object had gone
  // A slot without an object answers S_FALSE, which is a success code, so a script that raises
  // late does not see a failure.
  EXPECT_EQ(slot.RaiseBufferFilled(0, 0, 0, 0, 0), S_FALSE);

  std::vector<Kind> kinds;
  for (const auto& c : recorder.Calls()) kinds.push_back(c.kind);
  // Raise stands here twice, for the direct event and the first posted one. The dropped post and
  // the raise on the empty slot leave no entry.
  EXPECT_EQ(kinds,
            (std::vector<Kind>{Kind::Create, Kind::Advise, Kind::Raise, Kind::Raise, Kind::Unadvise, Kind::Release}));
}

TEST_F(RecordingControlTest, AnEarlyEndSetsTheResultsThenRaisesItsEvent) {
  auto object = Create();
  auto point = EventPoint(object);
  auto sink = Sink::Make();
  // Makes the sink read the results during each event. The pointer is not counted, so it must be
  // cleared before the object is let go.
  sink->object = object.get();
  DWORD cookie = 0;
  ASSERT_EQ(Advise(point, sink.get(), &cookie), S_OK);
  Instance& slot = recorder.GetInstance(1);
  // A text that no event sets, so a sink that read the message too early would be noticed.
  slot.Set(dispid::Message, std::u16string(u"AI task 1 started"));

  EXPECT_EQ(slot.RaiseCriticalError(1, 2, 3, 4, u"AI task 1 failed"), S_OK);
  // 70000 and -70001 do not fit in 16 bits, so they come through whole only if the last two
  // arguments travel as VT_I4.
  EXPECT_EQ(slot.RaiseDataLost(5, 6, 7, 8, 70000, -70001, u"AI task 5 lost samples"), S_OK);
  ASSERT_EQ(sink->events.size(), 2u);
  EXPECT_EQ(sink->events[0].id, dispid::OnCriticalError);
  EXPECT_EQ(sink->events[0].types, std::vector<VARTYPE>(4, VT_I2 | VT_BYREF));
  EXPECT_EQ(sink->events[0].values, (std::vector<LONG>{4, 3, 2, 1}));
  EXPECT_EQ(sink->events[0].result, kTaskFailed);
  EXPECT_EQ(sink->events[0].message, u"AI task 1 failed");
  EXPECT_EQ(sink->events[1].id, dispid::OnDataLost);
  // Last argument first: the two long values lead, followed by the four short ones.
  EXPECT_EQ(sink->events[1].types, (std::vector<VARTYPE>{VT_I4 | VT_BYREF, VT_I4 | VT_BYREF, VT_I2 | VT_BYREF,
                                                         VT_I2 | VT_BYREF, VT_I2 | VT_BYREF, VT_I2 | VT_BYREF}));
  EXPECT_EQ(sink->events[1].values, (std::vector<LONG>{-70001, 70000, 8, 7, 6, 5}));
  EXPECT_EQ(sink->events[1].result, kSamplesLost);
  EXPECT_EQ(sink->events[1].message, u"AI task 5 lost samples");

  // Queued, they arrive from the apartment, and not once the object is gone.
  slot.PostCriticalError(1, 0, 1, 3, u"posted failure");
  slot.PostDataLost(1, 0, 1, 3, 0, 9, u"posted loss");
  EXPECT_EQ(sink->events.size(), 2u);
  ASSERT_TRUE(com::Apartment::Current()->PumpUntil([&] { return sink->events.size() == 4; }, std::chrono::seconds(5)));
  // Both events were queued before either ran, yet each sees its own text. The results are
  // therefore set on delivery, not when posting; otherwise this one would already read "posted
  // loss".
  EXPECT_EQ(sink->events[2].message, u"posted failure");
  EXPECT_EQ(sink->events[3].values[0], 9);
  EXPECT_EQ(sink->events[3].message, u"posted loss");
  slot.PostCriticalError(1, 0, 1, 3, u"too late");
  slot.PostDataLost(1, 0, 1, 3, 0, 9, u"too late");
  sink->object = nullptr;
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  point.reset();
  object.reset();
  com::Apartment::Current()->RunPending();
  EXPECT_EQ(sink->events.size(), 4u);
  EXPECT_EQ(slot.RaiseCriticalError(1, 0, 1, 3, u"gone"), S_FALSE);
  EXPECT_EQ(slot.RaiseDataLost(1, 0, 1, 3, 0, 9, u"gone"), S_FALSE);
  // Gone, the object's results stay as the last end left them.
  EXPECT_EQ(std::get<std::u16string>(slot.Get(dispid::Message)), u"posted loss");

  // Filtered by kind, because the sink's own property reads are recorded between the events.
  std::vector<DISPID> raised;
  for (const auto& c : recorder.Calls())
    if (c.kind == Kind::Raise) raised.push_back(c.dispid);
  EXPECT_EQ(raised, (std::vector<DISPID>{dispid::OnCriticalError, dispid::OnDataLost, dispid::OnCriticalError,
                                         dispid::OnDataLost}));
}

TEST_F(RecordingControlTest, EveryObjectGoesAway) {
  {
    auto a = Create();
    auto b = Create();
    DWORD cookie = 0;
    // The connection is the only thing that keeps this sink alive after the statement, and no
    // Unadvise follows. The end of the object must release it too, or the live count below stays
    // above the baseline.
    EXPECT_EQ(Advise(EventPoint(a), Sink::Make().get(), &cookie), S_OK);
  }
  EXPECT_EQ(com::LiveObjectCount(), liveAtStart);
  EXPECT_FALSE(recorder.GetInstance(1).Alive());
  EXPECT_FALSE(recorder.GetInstance(2).Alive());
}

}  // namespace
