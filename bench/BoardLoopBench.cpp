// SPDX-License-Identifier: MIT
// A real board behind the control, measured as the program drives it: the
// control created by its class identifier, a paced task started through
// IDispatch, its end delivered through the apartment that the Qt message
// loop of TApplication serves (its LoopDispatcher, as in the program), and
// the buffer-filled event answered by copying the buffer out as the
// program's handler does. Meant to run inside the User-Mode Linux kernel
// with comedi's virtual board or the IIO dummy device; bench/run starts it
// there and reads the figures it writes.
//
//   board_loop_bench --output FILE --board comedi|iio [--device N] [--acquisitions N]
//                    [--large N] [--large-samples N] [--fastest-from TICKS] [--no-large-warm-up]
//                    [--marks]
//
// It first finds the fastest period the board takes, by asking the control
// for a task paced at --fastest-from ticks (default one, the control's
// finest) and following the limit its refusals name. Then one task of each
// kind to warm up (not counted; --no-large-warm-up leaves out the large
// one, which takes seconds on an IIO device), --acquisitions tasks of 100 samples at
// 10 ms as the program starts them, and --large tasks of --large-samples
// samples at the fastest period. Each task is measured from the return of
// the Refresh that started it to the first line of the event's handler
// (TaskFigures.h): the busy time of every thread, the UI thread's wake-ups,
// the blocks the task's thread read and the event's delay after the last,
// and then whether every sample came as the board makes it. With --marks
// each span is bounded by marker system calls for a run under strace -f.

#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/JsonWriter.h"
#include "bench/Sawtooth.h"
#include "bench/TaskFigures.h"
#include "bench/ThreadProbe.h"
#include "control/QuorvaneSRIds.h"
#include "platform/com/Apartment.h"
#include "platform/com/ComPtr.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/Object.h"
#include "platform/com/Registry.h"
#include "platform/com/SafeArray.h"
#include "platform/vcl/Forms.h"

namespace {

using namespace quorvane;
using bench::JsonWriter;
using bench::probe::Ticks;

constexpr SHORT kRateChannel = 253;  // the control's 1 MHz clock: a tick is a microsecond
constexpr SHORT kGainCode = 4;       // -10 to +10 V, as the program's gain -1
// The program's acquisition: 100 samples at 10 ms into an array of 101.
constexpr LONG kProgramSamples = 100;
constexpr FLOAT kProgramPeriod = 0.01f;
constexpr LONG kProgramLastElement = 100;
// A task that has not ended by then has hung; the default action of SIGALRM
// ends the bench without arming anything on its loop.
constexpr unsigned kWatchdogSeconds = 60;
// The IIO dummy device's voltage0 in every scan: raw 7 from its fixed sample
// table, offset 7 and scale 0.001333 mV, so (7 + 7) * 0.001333 / 1000 V.
constexpr double kDummyVolts = 14 * 0.001333 / 1000;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Where an error reaches the application, in the loop or out of it: the
// figures would be incomplete, and a message box would wait for ever.
[[noreturn]] void Abandon(const std::string& message) {
  std::fprintf(stderr, "board_loop_bench: %s\n", message.c_str());
  std::_Exit(1);
}

std::string HrText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hr));
  return text;
}

// The control through IDispatch, as a host calls it; a failed call ends the bench.
class Control {
 public:
  Control() {
    const HRESULT hr =
        CoCreateInstance(CLSID_QuorvaneSR, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, dispatch_.put_void());
    if (FAILED(hr)) Fail("the control cannot be created: " + HrText(hr));
  }

  IDispatch* get() const noexcept { return dispatch_.get(); }

  void Put(DISPID id, const VARIANT& value) {
    com::InvokeFailure failure;
    if (FAILED(com::PutProperty(dispatch_.get(), id, value, &failure)))
      Fail("put of DISPID " + std::to_string(id) + " failed: " + HrText(failure.hr) + " " + failure.description);
  }
  void PutText(DISPID id, std::u16string_view text) {
    com::unique_variant value;
    *value.put() = com::MakeVariantBstr(text);
    Put(id, *value.get());
  }
  LONG GetLong(DISPID id) {
    com::unique_variant value;
    Check(com::GetProperty(dispatch_.get(), id, value.put()), id);
    Check(VariantChangeType(value.get(), value.get(), 0, VT_I4), id);
    return value->lVal;
  }
  std::string Message() {
    com::unique_variant value;
    Check(com::GetProperty(dispatch_.get(), dispid::Message, value.put()), dispid::Message);
    return value->vt == VT_BSTR ? com::ToUtf8(value->bstrVal) : std::string();
  }
  // The result of the request the properties describe.
  LONG Refresh() {
    Check(com::InvokeMethod(dispatch_.get(), dispid::Refresh, {}, nullptr), dispid::Refresh);
    return GetLong(dispid::Res_result);
  }
  LONG Call(DISPID id, std::vector<VARIANT> args) {
    com::unique_variant result;
    Check(com::InvokeMethod(dispatch_.get(), id, args, result.put()), id);
    Check(VariantChangeType(result.get(), result.get(), 0, VT_I4), id);
    return result->lVal;
  }
  // CopyBufferToArray(0, first, last, array, 4, 0, 0), the array in a
  // variant by reference as the program passes it.
  LONG Copy(LONG first, LONG last, VARIANT& array) {
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_VARIANT | VT_BYREF;
    byRef.pvarVal = &array;
    return Call(dispid::CopyBufferToArray,
                {com::MakeVariantI2(0), com::MakeVariantI4(first), com::MakeVariantI4(last), byRef,
                 com::MakeVariantI4(VT_R4), com::MakeVariantR4(0.0f), com::MakeVariantR4(0.0f)});
  }

 private:
  static void Check(HRESULT hr, DISPID id) {
    if (FAILED(hr)) Fail("call of DISPID " + std::to_string(id) + " failed: " + HrText(hr));
  }
  com::ComPtr<IDispatch> dispatch_;
};

// The event sink: notes when each event came, first thing, then hands it on.
class Sink final : public com::Object<Sink, IDispatch> {
 public:
  std::function<void(DISPID, DISPPARAMS*, Ticks)> heard;

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    const Ticks at = bench::probe::Now();
    // Nothing may cross back into the control; a failed measurement ends the bench.
    try {
      if (heard) heard(id, params, at);
    } catch (const std::exception& e) {
      Abandon(e.what());
    }
    return S_OK;
  }
};

// A one-dimensional array of singles, elements 0 to last, in a variant that owns it.
com::unique_variant SingleArray(LONG last) {
  com::unique_variant array;
  SAFEARRAY* data = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(last + 1));
  if (!data) Fail("no memory for an array of " + std::to_string(last + 1) + " singles");
  array.put()->vt = VT_ARRAY | VT_R4;
  array->parray = data;
  return array;
}

enum class BoardKind { Comedi, Iio };

struct Options {
  std::string output;
  BoardKind board = BoardKind::Comedi;
  SHORT device = 1;
  int acquisitions = 50;
  int large = 5;
  LONG largeSamples = 65536;
  LONG fastestFrom = 1;
  bool warmUpLarge = true;
  bool marks = false;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  bool board = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--output") {
      o.output = value();
    } else if (arg == "--board") {
      const std::string kind = value();
      if (kind != "comedi" && kind != "iio") Fail("--board is comedi or iio, not " + kind);
      o.board = kind == "comedi" ? BoardKind::Comedi : BoardKind::Iio;
      board = true;
    } else if (arg == "--device") {
      o.device = static_cast<SHORT>(std::stoi(value()));
    } else if (arg == "--acquisitions") {
      o.acquisitions = std::stoi(value());
    } else if (arg == "--large") {
      o.large = std::stoi(value());
    } else if (arg == "--large-samples") {
      o.largeSamples = std::stol(value());
    } else if (arg == "--fastest-from") {
      o.fastestFrom = std::stol(value());
    } else if (arg == "--no-large-warm-up") {
      o.warmUpLarge = false;
    } else if (arg == "--marks") {
      o.marks = true;
    } else {
      Fail("unknown argument " + arg +
           " (board_loop_bench --output FILE --board comedi|iio [--device N] [--acquisitions N] [--large N] "
           "[--large-samples N] [--fastest-from TICKS] [--no-large-warm-up] [--marks])");
    }
  }
  if (o.output.empty() || !board) Fail("--output FILE and --board are needed");
  if (o.fastestFrom < 1) Fail("--fastest-from is a number of ticks, one or more");
  return o;
}

struct Acquisition {
  int index = 0;     // of the task in the run, as its strace markers name it
  std::string kind;  // "program", "large", and "warm-up ..." for the uncounted
  LONG samples = 0;
  LONG periodTicks = 0;
  Ticks setUp = 0;    // before the first put
  Ticks started = 0;  // when the Refresh that started the task returned
  Ticks event = 0;    // when the sink heard the event
  Ticks handled = 0;  // when the handler's copy was done
  bench::TaskFigures figures;
  std::string outcome;      // filled, lost, critical
  std::string message;      // the control's, after the handler's copy or a failure
  LONG copyResult = -1;     // of the handler's copy
  LONG lostAt = -1;         // OnDataLost's bufElement
  std::size_t arrived = 0;  // samples the full copy gave
  // Samples off the board's waveform (comedi) or sample table (IIO), the
  // first of them, and the phase the waveform fitted; -1 when not checked.
  long long mismatches = -1;
  long long firstMismatch = -1;
  long long phaseUs = 0;
};

class BoardLoopBench {
 public:
  explicit BoardLoopBench(const Options& options) : options_(options) {
    apartment_ = com::Apartment::Current();
    if (!apartment_) Fail("COM is not initialised on the UI thread");
    sink_ = Sink::Make();
    sink_->heard = [this](DISPID id, DISPPARAMS* params, Ticks at) { Heard(id, params, at); };
    com::ComPtr<IConnectionPointContainer> container;
    if (FAILED(control_.get()->QueryInterface(IConnectionPointContainer::iid, container.put_void())) ||
        FAILED(container->FindConnectionPoint(DIID_IQuorvaneSREvents, point_.put())) ||
        FAILED(point_->Advise(sink_.get(), &cookie_)))
      Fail("the control's events cannot be advised");

    // Initialise, as the program's first button does.
    control_.PutText(dispid::Req_DLL_name, u"qmb6080s");
    control_.Put(dispid::Req_device, com::MakeVariantI2(options_.device));
    control_.Put(dispid::Req_op, com::MakeVariantI4(4));
    control_.Put(dispid::Req_subsystem, com::MakeVariantI4(0));
    control_.Put(dispid::Req_mode, com::MakeVariantI4(0));
    if (control_.Refresh() != 0)
      Fail("initialising device " + std::to_string(options_.device) + ": " + control_.Message());
    board_ = control_.Message();
    syscallTicks_ = bench::probe::MeasureSystemCall();
    // The loop's and the runtime's own threads, if any, are made by now.
    bench::probe::ArmThreads();
    if (options_.marks) bench::probe::EnableMarks();
  }

  ~BoardLoopBench() {
    if (point_) point_->Unadvise(cookie_);
  }

  void Begin() {
    FindFastestPeriod();
    plan_.push_back({"warm-up program", kProgramSamples, 0});
    for (int i = 0; i < options_.acquisitions; ++i) plan_.push_back({"program", kProgramSamples, 0});
    if (options_.large > 0 && options_.warmUpLarge) plan_.push_back({"warm-up large", options_.largeSamples, fastest_});
    for (int i = 0; i < options_.large; ++i) plan_.push_back({"large", options_.largeSamples, fastest_});
    Post();
  }

  void Write(const bench::probe::TickRate& rate) const {
    JsonWriter j;
    j.Open('{');
    j.Key("board").Value(board_);
    j.Key("board_kind").Value(std::string(options_.board == BoardKind::Comedi ? "comedi" : "iio"));
    j.Key("device").Value(static_cast<long long>(options_.device));
    j.Key("dispatcher").Value(std::string(QAbstractEventDispatcher::instance()->metaObject()->className()));
    j.Key("cpus_online").Value(static_cast<long long>(::sysconf(_SC_NPROCESSORS_ONLN)));
    j.Key("syscall_us").Value(rate.Seconds(syscallTicks_) * 1e6);
    j.Key("marks").Value(options_.marks);
    j.Key("fastest_from_ticks").Value(static_cast<long long>(options_.fastestFrom));
    j.Key("fastest_period_ticks").Value(static_cast<long long>(fastest_));
    j.Key("period_search").Open('[');
    for (const auto& [ticks, result, message] : search_) {
      j.Open('{');
      j.Key("period_ticks").Value(static_cast<long long>(ticks));
      j.Key("result").Value(static_cast<long long>(result));
      j.Key("message").Value(message);
      j.Close('}');
    }
    j.Close(']');
    j.Key("acquisitions").Open('[');
    for (const Acquisition& a : done_) WriteAcquisition(j, a, rate);
    j.Close(']');
    j.Close('}');
    std::ofstream out(options_.output);
    out << j.str() << '\n';
    if (!out) Fail("cannot write " + options_.output);
  }

 private:
  struct Planned {
    const char* kind;
    LONG samples;
    LONG periodTicks;  // 0: as the program asks, ConvertPeriodToTicks(253, 0.01)
  };

  void Post() {
    apartment_->Post([this] {
      if (next_ < plan_.size())
        Start(plan_[next_++]);
      else
        Application->Terminate();
    });
  }

  // The puts of the program's "Acquire Buffer of AI", with the period and
  // the gain from the control's conversions as the program makes them, or
  // a period of periodTicks.
  void Configure(LONG samples, LONG periodTicks) {
    control_.Put(dispid::Req_op, com::MakeVariantI4(0));
    control_.Put(dispid::Req_subsystem, com::MakeVariantI4(1));
    control_.Put(dispid::Req_mode, com::MakeVariantI4(3));
    control_.Put(dispid::Evt_Tim_type, com::MakeVariantI4(8));
    control_.Put(dispid::Evt_Tim_rateChannel, com::MakeVariantI2(kRateChannel));
    control_.Put(dispid::Evt_Tim_rateMode, com::MakeVariantI4(0));
    control_.Put(dispid::Evt_Tim_rateClock, com::MakeVariantI4(0));
    const LONG period = periodTicks > 0
                            ? periodTicks
                            : control_.Call(dispid::ConvertPeriodToTicks,
                                            {com::MakeVariantI2(kRateChannel), com::MakeVariantR4(kProgramPeriod)});
    control_.Put(dispid::Evt_Tim_ratePeriod, com::MakeVariantI4(period));
    control_.Put(dispid::Evt_Tim_rateGate, com::MakeVariantI4(2));
    control_.Put(dispid::Evt_Str_type, com::MakeVariantI4(1));
    control_.Put(dispid::Evt_Stp_type, com::MakeVariantI4(5));
    control_.Put(dispid::Sel_chan_N, com::MakeVariantI2(1));
    control_.Put(dispid::Sel_chan_start, com::MakeVariantI2(0));
    const LONG gain =
        periodTicks > 0 ? kGainCode : control_.Call(dispid::ConvertGainToCode, {com::MakeVariantR4(-1.0f)});
    control_.Put(dispid::Sel_chan_startGainCode, com::MakeVariantI2(static_cast<SHORT>(gain)));
    control_.Put(dispid::Sel_buf_N, com::MakeVariantI2(1));
    control_.Put(dispid::Sel_buf_samples, com::MakeVariantI4(samples));
    control_.Put(dispid::Sel_buf_notify, com::MakeVariantI4(1));
    control_.Put(dispid::Sel_chan_format, com::MakeVariantI4(0));
  }

  void StopTask() {
    control_.Put(dispid::Req_op, com::MakeVariantI4(1));
    if (control_.Refresh() != 0) Fail("stopping the task: " + control_.Message());
  }

  // From --fastest-from ticks, on the limit each refusal names ("... the
  // fastest its driver takes is 2000 ns (2 ticks)"); a task that starts is
  // stopped at once.
  void FindFastestPeriod() {
    LONG period = options_.fastestFrom;
    for (int round = 0; round < 4; ++round) {
      Configure(options_.largeSamples, period);
      const LONG result = control_.Refresh();
      const std::string message = control_.Message();
      search_.push_back({period, result, message});
      if (result == 0) {
        StopTask();
        fastest_ = period;
        return;
      }
      const std::size_t fastest = message.find("fastest");
      const std::size_t open = message.find('(', fastest == std::string::npos ? 0 : fastest);
      if (fastest == std::string::npos || open == std::string::npos ||
          message.find(" ticks)", open) == std::string::npos)
        Fail("a task paced at " + std::to_string(period) + " ticks was refused without a limit: " + message);
      period = std::stol(message.substr(open + 1));
    }
    Fail("the board names no period it takes");
  }

  void Start(const Planned& planned) {
    ::alarm(kWatchdogSeconds);
    running_ = Acquisition{};
    running_.index = static_cast<int>(next_) - 1;
    running_.kind = planned.kind;
    running_.samples = planned.samples;
    running_.figures.Prepare();
    running_.setUp = bench::probe::Now();
    Configure(planned.samples, planned.periodTicks);
    running_.periodTicks = control_.GetLong(dispid::Evt_Tim_ratePeriod);
    if (control_.Refresh() != 0) Fail("starting a " + running_.kind + " task: " + control_.Message());
    running_.started = bench::probe::Now();
    running_.figures.Begin(running_.index);
  }

  void Heard(DISPID id, DISPPARAMS* params, Ticks at) {
    Acquisition& a = running_;
    if (id != dispid::OnBufferFilled && id != dispid::OnDataLost && id != dispid::OnCriticalError) return;
    a.figures.End(a.index);
    a.event = at;
    if (id == dispid::OnBufferFilled) {
      // The program's handler: a fresh array of 101 singles, elements 0 to 100.
      com::unique_variant shown = SingleArray(kProgramLastElement);
      a.copyResult = control_.Copy(0, kProgramLastElement, *shown.get());
      a.handled = bench::probe::Now();
      a.outcome = "filled";
      a.message = control_.Message();
      CheckSamples(a);
    } else {
      a.handled = bench::probe::Now();
      a.outcome = id == dispid::OnDataLost ? "lost" : "critical";
      if (id == dispid::OnDataLost && params && params->cArgs == 6 && params->rgvarg[0].vt == (VT_I4 | VT_BYREF))
        a.lostAt = *params->rgvarg[0].plVal;
      a.message = control_.Message();
    }
    a.figures.Finish();
    ::alarm(0);
    done_.push_back(a);
    Post();
  }

  // Every sample, copied out after the measured part, against what the
  // board makes: the virtual comedi board's sawtooth, the IIO dummy's table.
  void CheckSamples(Acquisition& a) {
    com::unique_variant all = SingleArray(a.samples - 1);
    if (control_.Copy(0, a.samples - 1, *all.get()) != 0) return;
    const com::safearray_access<const FLOAT> access(all->parray);
    if (!access) return;
    const FLOAT* volts = access.data();
    // The message says how many samples were copied: those that arrived.
    a.arrived = static_cast<std::size_t>(std::strtoul(control_.Message().c_str(), nullptr, 10));
    const auto count = static_cast<std::size_t>(a.samples);
    if (options_.board == BoardKind::Comedi) {
      std::vector<std::uint32_t> codes(count);
      const bench::Sawtooth wave;
      for (std::size_t k = 0; k < count; ++k) codes[k] = wave.CodeOfVolts(volts[k]);
      if (const auto fit = bench::FitSawtooth(wave, codes, static_cast<std::uint32_t>(a.periodTicks))) {
        a.mismatches = static_cast<long long>(fit->mismatches);
        a.firstMismatch = static_cast<long long>(fit->firstMismatch);
        a.phaseUs = fit->phaseUs;
      }
    } else {
      a.mismatches = 0;
      for (std::size_t k = 0; k < count; ++k) {
        if (std::abs(volts[k] - static_cast<FLOAT>(kDummyVolts)) <= 1e-6f * static_cast<FLOAT>(kDummyVolts)) continue;
        if (a.mismatches++ == 0) a.firstMismatch = static_cast<long long>(k);
      }
    }
  }

  static void WriteAcquisition(JsonWriter& j, const Acquisition& a, const bench::probe::TickRate& rate) {
    j.Open('{');
    j.Key("index").Value(static_cast<long long>(a.index));
    j.Key("kind").Value(a.kind);
    j.Key("samples").Value(static_cast<long long>(a.samples));
    j.Key("period_ticks").Value(static_cast<long long>(a.periodTicks));
    j.Key("outcome").Value(a.outcome);
    j.Key("message").Value(a.message);
    j.Key("copy_result").Value(static_cast<long long>(a.copyResult));
    j.Key("lost_at").Value(static_cast<long long>(a.lostAt));
    j.Key("arrived").Value(static_cast<std::uint64_t>(a.arrived));
    j.Key("mismatches").Value(a.mismatches);
    j.Key("first_mismatch").Value(a.firstMismatch);
    j.Key("waveform_phase_us").Value(a.phaseUs);
    // Outside the span: the puts and the Refresh that started the task, and
    // the handler's copy.
    j.Key("start_ms").Value(rate.Milliseconds(a.started - a.setUp));
    j.Key("handler_ms").Value(a.event ? rate.Milliseconds(a.handled - a.event) : -1.0);
    a.figures.Write(j, rate);
    const bench::probe::Span& s = a.figures.span();
    const bool heard = a.event != 0 && s.lastBlock != 0;
    j.Key("delay_ms").Value(heard ? rate.Milliseconds(a.event - s.lastBlock) : -1.0);
    j.Key("last_block_ms").Value(heard ? rate.Milliseconds(s.lastBlock - s.begin) : -1.0);
    // Of the delay: until the UI thread's wait returned, and from then on.
    const bool woke = heard && s.uiLastPoll >= s.lastBlock && s.uiLastPoll <= a.event;
    j.Key("wake_ms").Value(woke ? rate.Milliseconds(s.uiLastPoll - s.lastBlock) : -1.0);
    j.Key("delivery_ms").Value(woke ? rate.Milliseconds(a.event - s.uiLastPoll) : -1.0);
    j.Close('}');
  }

  Options options_;
  com::Apartment* apartment_ = nullptr;
  Control control_;
  com::ComPtr<Sink> sink_;
  com::ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  std::string board_;
  Ticks syscallTicks_ = 0;
  LONG fastest_ = 0;
  std::vector<std::tuple<LONG, LONG, std::string>> search_;
  std::vector<Planned> plan_;
  std::size_t next_ = 0;
  Acquisition running_;
  std::vector<Acquisition> done_;
};

}  // namespace

int main(int argc, char** argv) {
  bench::probe::MarkUiThread();
  const bench::probe::TickRate rate;
  // The loop is the program's; the window system does not matter to it.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication application(argc, argv);
  application.SetExceptionPresenter([](const std::string&, const std::string& message) { Abandon(message); });
  return Application->Execute([&] {
    const Options options = ParseOptions(argc, argv);
    Application->Initialize();
    TForm* window = nullptr;
    Application->CreateForm(window);  // the loop runs while a main form is shown
    BoardLoopBench bench(options);
    bench.Begin();
    Application->Run();
    bench::probe::TickRate finished = rate;
    finished.Finish();
    bench.Write(finished);
  });
}
