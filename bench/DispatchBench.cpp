// SPDX-License-Identifier: MIT
// What a request costs through IDispatch::Invoke on the simulated control,
// and how late its buffer-filled event comes on the real clock.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "control/QuorvaneSRIds.h"
#include "platform/com/Apartment.h"
#include "platform/com/ComPtr.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/Object.h"
#include "platform/com/Registry.h"

namespace {

using namespace quorvane;

// Measures what late-bound calls cost by creating the control in process and driving it through
// IDispatch::Invoke alone. Put, PutText, Get and Call pack their arguments into DISPPARAMS and
// pass the HRESULT back, and the benchmarks build single-property loops, a whole digital read and
// an event wait from them. Each benchmark creates its own control before its timed loop, so
// creation is not counted. The last one also connects a sink and pumps messages until the event
// reaches it. COM must already be initialized on the thread, which main does before it runs any
// benchmark.
com::ComPtr<IDispatch> CreateControl() {
  com::ComPtr<IDispatch> control;
  const HRESULT hr =
      CoCreateInstance(CLSID_QuorvaneSR, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, control.put_void());
  if (FAILED(hr)) std::fprintf(stderr, "cannot create the control: %08x\n", static_cast<unsigned>(hr));
  return control;
}

// A put as a host makes it: one value, named DISPID_PROPERTYPUT.
HRESULT Put(IDispatch* control, DISPID id, VARIANT value) {
  DISPID named = DISPID_PROPERTYPUT;
  // The two ones are the argument count and the named-argument count. Both pointers refer to
  // locals of this call, so they hold only until Invoke returns.
  DISPPARAMS params{&value, &named, 1, 1};
  return control->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

HRESULT PutText(IDispatch* control, DISPID id, std::u16string_view text) {
  com::unique_variant value;
  *value.put() = com::MakeVariantBstr(text);
  // Passing the VARIANT by value copies the string pointer and not the text, so the owner above
  // has to outlive the call.
  return Put(control, id, *value.get());
}

// Reads a property without arguments. Nothing here clears out before or after, and the callers use
// it for integer results, read from lVal.
HRESULT Get(IDispatch* control, DISPID id, VARIANT* out) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return control->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
}

// The null result pointer means that whatever the method returns is dropped; only the HRESULT
// comes back.
HRESULT Call(IDispatch* control, DISPID id) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return control->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
}

void BM_PutProperty(benchmark::State& state) {
  auto control = CreateControl();
  LONG value = 0;
  // The mask makes the values run 1, 2, up to 7, then 0 and 1 again, so no put repeats the value
  // before it.
  for (auto _ : state) benchmark::DoNotOptimize(Put(control.get(), dispid::Req_op, com::MakeVariantI4(++value & 7)));
}
BENCHMARK(BM_PutProperty);

// A 16-bit property written as a 32-bit value converts on the way in.
void BM_PutConvertedProperty(benchmark::State& state) {
  auto control = CreateControl();
  LONG value = 0;
  // The values stay within 0 to 7, so the narrowing to 16 bits cannot overflow.
  for (auto _ : state)
    benchmark::DoNotOptimize(Put(control.get(), dispid::Req_device, com::MakeVariantI4(++value & 7)));
}
BENCHMARK(BM_PutConvertedProperty);

void BM_GetProperty(benchmark::State& state) {
  auto control = CreateControl();
  VARIANT out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Get(control.get(), dispid::Res_result, &out));
    // Using the value as well as the HRESULT keeps the compiler from treating the result as
    // unused.
    benchmark::DoNotOptimize(out.lVal);
  }
}
BENCHMARK(BM_GetProperty);

// One digital read as a program makes it: eleven puts, Refresh, two gets.
void BM_DigitalReadRequest(benchmark::State& state) {
  auto control = CreateControl();
  IDispatch* c = control.get();
  // The library name and the device are put once, outside the timed loop, so the figure covers
  // just the request itself.
  PutText(c, dispid::Req_DLL_name, u"qmb6080s");
  Put(c, dispid::Req_device, com::MakeVariantI2(0));
  VARIANT out;
  for (auto _ : state) {
    Put(c, dispid::Req_op, com::MakeVariantI4(0));
    Put(c, dispid::Req_subsystem, com::MakeVariantI4(3));
    Put(c, dispid::Req_mode, com::MakeVariantI4(1));
    Put(c, dispid::Evt_Tim_type, com::MakeVariantI4(0));
    Put(c, dispid::Evt_Str_type, com::MakeVariantI4(0));
    Put(c, dispid::Evt_Stp_type, com::MakeVariantI4(0));
    Put(c, dispid::Sel_chan_N, com::MakeVariantI2(1));
    Put(c, dispid::Sel_chan_start, com::MakeVariantI2(0));
    Put(c, dispid::Sel_chan_startGainCode, com::MakeVariantI2(0));
    Put(c, dispid::Sel_buf_N, com::MakeVariantI2(0));
    Put(c, dispid::Sel_chan_format, com::MakeVariantI4(0));
    Call(c, dispid::Refresh);
    Get(c, dispid::Res_result, &out);
    // Zero counts as success; any other result marks the whole benchmark as failed, so a request
    // that was refused is not reported as a fast one.
    if (out.lVal != 0) state.SkipWithError("the read failed");
    Get(c, dispid::Res_Sta_ioValue, &out);
    benchmark::DoNotOptimize(out.lVal);
  }
}
BENCHMARK(BM_DigitalReadRequest);

// A sink that notes when the event came.
class TimingSink final : public com::Object<TimingSink, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Any event counts, whatever its DISPID, so the waiting loop takes the first one after Refresh
  // as the one it wants. The clock is read first, to keep the bookkeeping out of the arrival time.
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    arrived = std::chrono::steady_clock::now();
    ++events;
    return S_OK;
  }
  std::chrono::steady_clock::time_point arrived;
  int events = 0;
};

// How late the buffer-filled event of a 10 ms task comes, pumped as a message
// loop pumps: the percentiles are the figures to read.
void BM_BufferFilledLateness(benchmark::State& state) {
  auto control = CreateControl();
  IDispatch* c = control.get();
  auto sink = TimingSink::Make();
  com::ComPtr<IConnectionPoint> point;
  control.query<IConnectionPointContainer>()->FindConnectionPoint(DIID_IQuorvaneSREvents, point.put());
  DWORD cookie = 0;
  point->Advise(sink.get(), &cookie);

  PutText(c, dispid::Req_DLL_name, u"qmb6080s");
  Put(c, dispid::Req_op, com::MakeVariantI4(0));
  Put(c, dispid::Req_subsystem, com::MakeVariantI4(1));
  Put(c, dispid::Req_mode, com::MakeVariantI4(3));
  Put(c, dispid::Evt_Tim_type, com::MakeVariantI4(8));
  Put(c, dispid::Evt_Tim_rateChannel, com::MakeVariantI2(253));
  Put(c, dispid::Evt_Tim_ratePeriod, com::MakeVariantI4(1000));
  Put(c, dispid::Evt_Tim_rateGate, com::MakeVariantI4(2));
  Put(c, dispid::Evt_Str_type, com::MakeVariantI4(1));
  Put(c, dispid::Evt_Stp_type, com::MakeVariantI4(5));
  Put(c, dispid::Sel_chan_N, com::MakeVariantI2(1));
  Put(c, dispid::Sel_chan_startGainCode, com::MakeVariantI2(4));
  Put(c, dispid::Sel_buf_N, com::MakeVariantI2(1));
  // Ten samples in a 10 ms task leave 1 ms for each. A change to the sample count or the rate must
  // also change the due time computed in the loop.
  Put(c, dispid::Sel_buf_samples, com::MakeVariantI4(10));
  Put(c, dispid::Sel_buf_notify, com::MakeVariantI4(1));

  com::Apartment* apartment = com::Apartment::Current();
  std::vector<double> lateness;
  for (auto _ : state) {
    // Taken before Refresh, so that an event delivered during that call still ends the wait.
    const int before = sink->events;
    // The due time counts from before Refresh, so the time that call takes to start the task is
    // part of the lateness.
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    Call(c, dispid::Refresh);
    if (!apartment->PumpUntil([&] { return sink->events > before; }, std::chrono::seconds(5))) {
      state.SkipWithError("no event");
      break;
    }
    // An event 10.4 ms after the start gives 0.4; one that comes early gives a negative number.
    lateness.push_back(std::chrono::duration<double, std::milli>(sink->arrived - due).count());
  }
  // Runs after a timeout too, because the loop is left by break and not by return.
  point->Unadvise(cookie);
  // With no samples, size() - 1 below would wrap round and back() would have no element to return.
  if (lateness.empty()) return;
  std::sort(lateness.begin(), lateness.end());
  // The index is rounded down: for 200 sorted values, p50 takes 0.50 * 199 = 99.5, so element 99,
  // and p99 takes element 197.
  const auto at = [&](double p) { return lateness[static_cast<std::size_t>(p * (lateness.size() - 1))]; };
  state.counters["late_p50_ms"] = at(0.50);
  state.counters["late_p99_ms"] = at(0.99);
  state.counters["late_max_ms"] = lateness.back();
}
// The fixed count gives the percentiles the same number of samples in each run, and at 10 ms or so
// each the loop lasts about two seconds.
BENCHMARK(BM_BufferFilledLateness)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the benchmarks, which create COM objects, and is undone only after they have
  // returned and released them.
  CoInitialize(nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
