// SPDX-License-Identifier: MIT
// A comedi board behind the control, measured as the program drives it: the
// control created by its class identifier, a paced task started through
// IDispatch, its samples arriving through the apartment's watch that the Qt
// message loop of TApplication serves (its LoopDispatcher, as in the
// program), and the buffer-filled event answered by copying the buffer out
// as the program's handler does. Meant to run inside the User-Mode Linux
// kernel with comedi's virtual board; bench/run starts it there and reads
// the figures it writes.
//
//   comedi_loop_bench --output FILE [--device N] [--acquisitions N] [--large N]
//                     [--large-samples N]
//
// It first finds the fastest period the board takes, by asking the control
// for a task paced at one tick and following the limit its refusals name.
// Then one task of each kind to warm up (not counted), --acquisitions tasks
// of 100 samples at 10 ms as the program starts them, and --large tasks of
// --large-samples samples at the fastest period. For each it notes what the
// UI thread's loop did from the first put to the end of the handler
// (LoopProbe.h): its wake-ups (voluntary context switches) and what woke
// it, the chunks the driver delivered, the timer files armed, the time the
// thread was busy, the delay of the event after the loop saw the last chunk
// arrive, and whether every sample came and follows the board's waveform.

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/LoopProbe.h"
#include "bench/Sawtooth.h"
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

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Where an error reaches the application, in the loop or out of it: the
// figures would be incomplete, and a message box would wait for ever.
[[noreturn]] void Abandon(const std::string& message) {
  std::fprintf(stderr, "comedi_loop_bench: %s\n", message.c_str());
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

// Voluntary and involuntary context switches of every thread but this one.
std::uint64_t OtherThreadSwitches() {
  std::uint64_t switches = 0;
  DIR* folder = ::opendir("/proc/self/task");
  if (!folder) return 0;
  const std::string self = std::to_string(::syscall(SYS_gettid));
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.' || self == entry->d_name) continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        switches += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  ::closedir(folder);
  return switches;
}

std::size_t ThreadCount() {
  std::size_t count = 0;
  if (DIR* folder = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(folder)) count += entry->d_name[0] != '.';
    ::closedir(folder);
  }
  return count;
}

// One reading of everything an acquisition is measured by.
struct Reading {
  Ticks at = 0;
  bench::probe::Counters loop;
  rusage thread{};  // the UI thread's context switches
  timespec cpu{};   // the process's CPU as its kernel counts it
};

double Ms(const timespec& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6; }

Reading ReadBefore() {
  Reading r;
  getrusage(RUSAGE_THREAD, &r.thread);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &r.cpu);
  r.loop = bench::probe::Snapshot();
  r.at = bench::probe::Now();  // last: the readings' own calls fall outside
  return r;
}

Reading ReadAfter() {
  Reading r;
  r.at = bench::probe::Now();  // first, for the same reason
  r.loop = bench::probe::Snapshot();
  getrusage(RUSAGE_THREAD, &r.thread);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &r.cpu);
  return r;
}

struct Acquisition {
  std::string kind;  // "program", "large", and "warm-up ..." for the uncounted
  LONG samples = 0;
  LONG periodTicks = 0;
  Reading begin, end;
  Ticks started = 0;        // when the Refresh that started the task returned
  Ticks event = 0;          // when the sink heard the event
  std::string outcome;      // filled, lost, critical
  std::string message;      // the control's, after the handler's copy or a failure
  LONG copyResult = -1;     // of the handler's copy
  LONG lostAt = -1;         // OnDataLost's bufElement
  std::size_t arrived = 0;  // samples the full copy gave
  std::optional<bench::SawtoothFit> fit;
  std::uint64_t otherThreadSwitches = 0;
};

class JsonWriter {
 public:
  JsonWriter& Key(const char* key) {
    Separate();
    out_ << '"' << key << "\":";
    fresh_ = true;
    return *this;
  }
  JsonWriter& Value(double v) {
    Separate();
    out_ << v;
    return *this;
  }
  JsonWriter& Value(std::uint64_t v) {
    Separate();
    out_ << v;
    return *this;
  }
  JsonWriter& Value(long long v) {
    Separate();
    out_ << v;
    return *this;
  }
  JsonWriter& Value(bool v) {
    Separate();
    out_ << (v ? "true" : "false");
    return *this;
  }
  JsonWriter& Value(const std::string& v) {
    Separate();
    out_ << '"';
    for (const char c : v) {
      if (c == '"' || c == '\\')
        out_ << '\\' << c;
      else if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out_ << escaped;
      } else {
        out_ << c;
      }
    }
    out_ << '"';
    return *this;
  }
  JsonWriter& Open(char bracket) {
    Separate();
    out_ << bracket;
    fresh_ = true;
    return *this;
  }
  JsonWriter& Close(char bracket) {
    out_ << bracket;
    fresh_ = false;
    return *this;
  }
  std::string str() const { return out_.str(); }

 private:
  void Separate() {
    if (!fresh_) out_ << ',';
    fresh_ = false;
  }
  std::ostringstream out_;
  bool fresh_ = true;
};

struct Options {
  std::string output;
  SHORT device = 1;
  int acquisitions = 50;
  int large = 5;
  LONG largeSamples = 65536;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--output")
      o.output = value();
    else if (arg == "--device")
      o.device = static_cast<SHORT>(std::stoi(value()));
    else if (arg == "--acquisitions")
      o.acquisitions = std::stoi(value());
    else if (arg == "--large")
      o.large = std::stoi(value());
    else if (arg == "--large-samples")
      o.largeSamples = std::stol(value());
    else
      Fail("unknown argument " + arg +
           " (comedi_loop_bench --output FILE [--device N] [--acquisitions N] [--large N] [--large-samples N])");
  }
  if (o.output.empty()) Fail("--output FILE is needed");
  return o;
}

class ComediLoopBench {
 public:
  explicit ComediLoopBench(const Options& options) : options_(options) {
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

    const char* file = "/dev/comedi0";
    const std::vector<int> device = bench::probe::DescriptorsOf(file);
    if (device.empty()) Fail(std::string("the control does not hold ") + file + " open");
    bench::probe::WatchDevice(device.front());
    std::vector<int> timers = bench::probe::DescriptorsOf("anon_inode:[timerfd]");
    timerFiles_ = timers.size();
    bench::probe::WatchLoop(apartment_->ReadyHandle(), std::move(timers));
    syscallTicks_ = SystemCallTicks();
  }

  ~ComediLoopBench() {
    if (point_) point_->Unadvise(cookie_);
  }

  void Begin() {
    FindFastestPeriod();
    plan_.push_back({"warm-up program", kProgramSamples, 0});
    for (int i = 0; i < options_.acquisitions; ++i) plan_.push_back({"program", kProgramSamples, 0});
    if (options_.large > 0) plan_.push_back({"warm-up large", options_.largeSamples, fastest_});
    for (int i = 0; i < options_.large; ++i) plan_.push_back({"large", options_.largeSamples, fastest_});
    othersBefore_ = OtherThreadSwitches();
    Post();
  }

  void Write(const bench::probe::TickRate& rate) const {
    JsonWriter j;
    j.Open('{');
    j.Key("board").Value(board_);
    j.Key("dispatcher").Value(std::string(QAbstractEventDispatcher::instance()->metaObject()->className()));
    j.Key("threads").Value(static_cast<std::uint64_t>(ThreadCount()));
    j.Key("timer_files").Value(static_cast<std::uint64_t>(timerFiles_));
    j.Key("cpus_online").Value(static_cast<long long>(::sysconf(_SC_NPROCESSORS_ONLN)));
    j.Key("syscall_us").Value(syscallTicks_ / rate.perSecond() * 1e6);
    j.Key("other_thread_switches").Value(othersAfter_ - othersBefore_);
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

  // What one system call costs here, in ticks: inside User-Mode Linux it is
  // most of what the loop spends on each wake-up. The median of a few
  // batches, as the host's load comes and goes.
  static double SystemCallTicks() {
    constexpr int kBatches = 9;
    constexpr int kCalls = 50;
    std::vector<Ticks> batches;
    for (int b = 0; b < kBatches; ++b) {
      const Ticks began = bench::probe::Now();
      for (int i = 0; i < kCalls; ++i) ::syscall(SYS_getppid);
      batches.push_back(bench::probe::Now() - began);
    }
    std::sort(batches.begin(), batches.end());
    return static_cast<double>(batches[kBatches / 2]) / kCalls;
  }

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

  // From one tick, the control's finest, on the limit each refusal names
  // ("... the fastest its driver takes is 2000 ns (2 ticks)"); a task that
  // starts is stopped at once.
  void FindFastestPeriod() {
    LONG period = 1;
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
    running_.kind = planned.kind;
    running_.samples = planned.samples;
    running_.begin = ReadBefore();
    Configure(planned.samples, planned.periodTicks);
    running_.periodTicks = control_.GetLong(dispid::Evt_Tim_ratePeriod);
    if (control_.Refresh() != 0) Fail("starting a " + running_.kind + " task: " + control_.Message());
    running_.started = bench::probe::Now();
  }

  void Heard(DISPID id, DISPPARAMS* params, Ticks at) {
    Acquisition& a = running_;
    if (id == dispid::OnBufferFilled) {
      a.event = at;
      // The program's handler: a fresh array of 101 singles, elements 0 to 100.
      com::unique_variant shown = SingleArray(kProgramLastElement);
      a.copyResult = control_.Copy(0, kProgramLastElement, *shown.get());
      a.end = ReadAfter();
      a.outcome = "filled";
      a.message = control_.Message();
      CheckSamples(a);
      // Every byte of the buffer came through read(), or the probe counts
      // the wrong calls and its chunks mean nothing.
      const std::uint64_t bytes = a.end.loop.chunkBytes - a.begin.loop.chunkBytes;
      const auto samples = static_cast<std::uint64_t>(a.samples);
      if (bytes != samples * sizeof(std::uint16_t) && bytes != samples * sizeof(std::uint32_t))
        Fail("the probe saw " + std::to_string(bytes) + " bytes read from the device for " + std::to_string(samples) +
             " samples: the control reads its samples some other way");
    } else if (id == dispid::OnDataLost || id == dispid::OnCriticalError) {
      a.event = at;
      a.end = ReadAfter();
      a.outcome = id == dispid::OnDataLost ? "lost" : "critical";
      if (id == dispid::OnDataLost && params && params->cArgs == 6 && params->rgvarg[0].vt == (VT_I4 | VT_BYREF))
        a.lostAt = *params->rgvarg[0].plVal;
      a.message = control_.Message();
    } else {
      return;
    }
    ::alarm(0);
    done_.push_back(a);
    if (next_ == plan_.size()) othersAfter_ = OtherThreadSwitches();
    Post();
  }

  // Every sample, copied out after the measured part, against the board's waveform.
  void CheckSamples(Acquisition& a) {
    com::unique_variant all = SingleArray(a.samples - 1);
    if (control_.Copy(0, a.samples - 1, *all.get()) != 0) return;
    void* data = nullptr;
    SAFEARRAY* array = all->parray;
    if (FAILED(SafeArrayAccessData(array, &data))) return;
    const auto* volts = static_cast<const FLOAT*>(data);
    // The message says how many samples were copied: those that arrived.
    const std::string message = control_.Message();
    a.arrived = static_cast<std::size_t>(std::strtoul(message.c_str(), nullptr, 10));
    std::vector<std::uint32_t> codes(static_cast<std::size_t>(a.samples));
    const bench::Sawtooth wave;
    for (std::size_t k = 0; k < codes.size(); ++k) codes[k] = wave.CodeOfVolts(volts[k]);
    SafeArrayUnaccessData(array);
    a.fit = bench::FitSawtooth(wave, codes, static_cast<std::uint32_t>(a.periodTicks));
  }

  static void WriteAcquisition(JsonWriter& j, const Acquisition& a, const bench::probe::TickRate& rate) {
    const bench::probe::Counters& b = a.begin.loop;
    const bench::probe::Counters& e = a.end.loop;
    const Ticks span = a.end.at - a.begin.at;
    const Ticks waiting = e.waitTicks - b.waitTicks + (e.probeTicks - b.probeTicks);
    j.Open('{');
    j.Key("kind").Value(a.kind);
    j.Key("samples").Value(static_cast<long long>(a.samples));
    j.Key("period_ticks").Value(static_cast<long long>(a.periodTicks));
    j.Key("outcome").Value(a.outcome);
    j.Key("message").Value(a.message);
    j.Key("copy_result").Value(static_cast<long long>(a.copyResult));
    j.Key("lost_at").Value(static_cast<long long>(a.lostAt));
    j.Key("arrived").Value(static_cast<std::uint64_t>(a.arrived));
    j.Key("waveform_mismatches").Value(static_cast<long long>(a.fit ? static_cast<long long>(a.fit->mismatches) : -1));
    j.Key("waveform_first_mismatch")
        .Value(static_cast<long long>(a.fit ? static_cast<long long>(a.fit->firstMismatch) : -1));
    j.Key("waveform_phase_us").Value(static_cast<long long>(a.fit ? a.fit->phaseUs : 0));
    j.Key("span_ms").Value(rate.Milliseconds(span));
    j.Key("busy_ms").Value(rate.Milliseconds(span - waiting));
    j.Key("probe_ms").Value(rate.Milliseconds(e.probeTicks - b.probeTicks));
    // Of the busy time: the puts and the Refresh that started the task, and
    // the handler from the event to its end.
    j.Key("start_ms").Value(rate.Milliseconds(a.started - a.begin.at));
    j.Key("handler_ms").Value(a.event ? rate.Milliseconds(a.end.at - a.event) : -1.0);
    j.Key("kernel_cpu_ms").Value(Ms(a.end.cpu) - Ms(a.begin.cpu));
    j.Key("wakeups").Value(static_cast<long long>(a.end.thread.ru_nvcsw - a.begin.thread.ru_nvcsw));
    j.Key("preemptions").Value(static_cast<long long>(a.end.thread.ru_nivcsw - a.begin.thread.ru_nivcsw));
    j.Key("waits").Value(e.waits - b.waits);
    j.Key("ready_wakes").Value(e.readyWakes - b.readyWakes);
    j.Key("timer_wakes").Value(e.timerWakes - b.timerWakes);
    j.Key("other_wakes").Value(e.otherWakes - b.otherWakes);
    j.Key("timeouts").Value(e.timedOut - b.timedOut);
    j.Key("chunks").Value(e.chunks - b.chunks);
    j.Key("chunk_bytes").Value(e.chunkBytes - b.chunkBytes);
    j.Key("empty_reads").Value(e.emptyReads - b.emptyReads);
    j.Key("timer_arms").Value(e.timerArms - b.timerArms);
    j.Key("timer_disarms").Value(e.timerDisarms - b.timerDisarms);
    const bool heard = a.event != 0 && e.lastChunkWake > a.begin.at;
    j.Key("delay_ms").Value(heard ? rate.Milliseconds(a.event - e.lastChunkWake) : -1.0);
    j.Key("delay_after_read_ms").Value(heard ? rate.Milliseconds(a.event - e.lastChunkRead) : -1.0);
    j.Key("last_chunk_ms").Value(heard ? rate.Milliseconds(e.lastChunkWake - a.begin.at) : -1.0);
    j.Close('}');
  }

  Options options_;
  com::Apartment* apartment_ = nullptr;
  Control control_;
  com::ComPtr<Sink> sink_;
  com::ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  std::string board_;
  std::size_t timerFiles_ = 0;
  double syscallTicks_ = 0;
  LONG fastest_ = 0;
  std::vector<std::tuple<LONG, LONG, std::string>> search_;
  std::vector<Planned> plan_;
  std::size_t next_ = 0;
  Acquisition running_;
  std::vector<Acquisition> done_;
  std::uint64_t othersBefore_ = 0;
  std::uint64_t othersAfter_ = 0;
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
    ComediLoopBench bench(options);
    bench.Begin();
    Application->Run();
    bench::probe::TickRate finished = rate;
    finished.Finish();
    bench.Write(finished);
  });
}
