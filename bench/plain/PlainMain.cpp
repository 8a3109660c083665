// SPDX-License-Identifier: MIT
// Runs one plain loop (PlainLoop.h) as the control is run, measuring each
// acquisition from the return of the call that started it to the stop
// (TaskFigures.h), and writes the figures for bench/run:
//
//   <loop> --output FILE --device DEVICE [--context URI] --check sawtooth|table
//          [--tasks N] [--large N] [--large-samples N] [--large-period-ns NS] [--no-large-warm-up]
//          [--marks]
//
// One task of each kind to warm up (not counted), --tasks of the program's
// 100 samples at 10 ms, and --large of --large-samples at --large-period-ns.
// Each task's samples are checked against what the board makes: the virtual
// comedi board's sawtooth, or the IIO dummy's sample table.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/JsonWriter.h"
#include "bench/Sawtooth.h"
#include "bench/TaskFigures.h"
#include "bench/ThreadProbe.h"
#include "bench/plain/PlainLoop.h"

namespace {

using bench::JsonWriter;
using bench::plain::PlainTask;
using bench::probe::Ticks;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

struct Options {
  std::string output;
  std::string device;
  std::string context;
  std::string check;
  int tasks = 20;
  int large = 3;
  unsigned largeSamples = 65536;
  unsigned largePeriodNs = 1000;
  bool warmUpLarge = true;
  bool marks = false;
};

// Reads the arguments left to right, so a repeated option keeps its last value. std::stoi and
// std::stoul throw on text that does not start with a number; main catches that as it catches
// Fail, and returns 1.
Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i past the value through the reference capture, so the loop does not take the value
    // for an option.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--output")
      o.output = value();
    else if (arg == "--device")
      o.device = value();
    else if (arg == "--context")
      o.context = value();
    else if (arg == "--check")
      o.check = value();
    else if (arg == "--tasks")
      o.tasks = std::stoi(value());
    else if (arg == "--large")
      o.large = std::stoi(value());
    else if (arg == "--large-samples")
      o.largeSamples = static_cast<unsigned>(std::stoul(value()));
    else if (arg == "--large-period-ns")
      o.largePeriodNs = static_cast<unsigned>(std::stoul(value()));
    else if (arg == "--no-large-warm-up")
      o.warmUpLarge = false;
    else if (arg == "--marks")
      o.marks = true;
    else
      Fail("unknown argument " + arg);
  }
  if (o.output.empty() || o.device.empty()) Fail("--output FILE and --device DEVICE are needed");
  if (o.check != "sawtooth" && o.check != "table") Fail("--check is sawtooth or table");
  return o;
}

// Turns the loop's calls into tick readings for one task. main sets called and returned around
// Acquire, the loop causes the rest, and a reading still at 0 means that moment was not reached.
class Measured final : public bench::plain::Stamps {
 public:
  explicit Measured(int index) : index_(index) {}

  void Started() override {
    started = bench::probe::Now();
    figures.Begin(index_);
  }
  void Block() override { lastBlock = bench::probe::Now(); }
  // Takes the end from the figures' span instead of reading the clock again, so teardown_ms in
  // Write begins exactly where the measured span ends.
  void Delivered() override {
    figures.End(index_);
    stopped = figures.span().end;
  }

  bench::TaskFigures figures;
  Ticks called = 0, started = 0, lastBlock = 0, stopped = 0, returned = 0;

 private:
  int index_;
};

struct Done {
  int index;
  std::string kind;
  PlainTask task;
  Measured measured;
  std::string failed;
  // -1 means the samples could not be judged; 0 means they were, and all of them fit.
  long long mismatches = -1;
  long long firstMismatch = -1;
};

// The table case only takes over the count the loop kept, since the task holds volts and no raw
// values. The sawtooth case turns the volts back into codes and looks for a phase that explains
// them; the fit takes its period in microseconds, so 10,000,000 ns is passed as 10000. Without
// samples there is no fit, and both counts stay -1.
void Check(const Options& options, Done& d) {
  if (options.check == "table") {
    d.mismatches = d.task.offTable;
    return;
  }
  std::vector<std::uint32_t> codes;
  const bench::Sawtooth wave;
  for (const double v : d.task.volts) codes.push_back(wave.CodeOfVolts(static_cast<float>(v)));
  if (const auto fit = bench::FitSawtooth(wave, codes, d.task.periodNs / 1000)) {
    d.mismatches = static_cast<long long>(fit->mismatches);
    d.firstMismatch = static_cast<long long>(fit->firstMismatch);
  }
}

// Needs a rate on which Finish was called, as main does. Failed tasks are written too, told apart
// by outcome and message, and a time that cannot be given is written as -1.
void Write(const Options& options, const std::vector<Done>& done, Ticks syscall, const bench::probe::TickRate& rate) {
  JsonWriter j;
  j.Open('{');
  j.Key("loop").Value(std::string(bench::plain::kLoopName));
  j.Key("device").Value(options.device);
  j.Key("context").Value(options.context);
  j.Key("syscall_us").Value(rate.Seconds(syscall) * 1e6);
  j.Key("marks").Value(options.marks);
  j.Key("acquisitions").Open('[');
  for (const Done& d : done) {
    const Measured& m = d.measured;
    j.Open('{');
    j.Key("index").Value(static_cast<long long>(d.index));
    j.Key("kind").Value(d.kind);
    j.Key("samples").Value(static_cast<long long>(d.task.samples));
    j.Key("period_ns").Value(static_cast<long long>(d.task.periodNs));
    j.Key("outcome").Value(std::string(d.failed.empty() ? "filled" : "failed"));
    j.Key("message").Value(d.failed);
    j.Key("arrived").Value(static_cast<std::uint64_t>(d.task.volts.size()));
    j.Key("loop_blocks").Value(static_cast<std::uint64_t>(d.task.blocks));
    j.Key("mismatches").Value(d.mismatches);
    j.Key("first_mismatch").Value(d.firstMismatch);
    // Outside the span: setting up until the acquisition ran, and letting
    // the device go after the stop.
    j.Key("setup_ms").Value(m.started ? rate.Milliseconds(m.started - m.called) : -1.0);
    j.Key("teardown_ms").Value(m.stopped ? rate.Milliseconds(m.returned - m.stopped) : -1.0);
    j.Key("stop_ms").Value(m.lastBlock ? rate.Milliseconds(m.stopped - m.lastBlock) : -1.0);
    m.figures.Write(j, rate);
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
  std::ofstream out(options.output);
  out << j.str() << '\n';
  if (!out) Fail("cannot write " + options.output);
}

}  // namespace

int main(int argc, char** argv) {
  bench::probe::MarkUiThread();
  const bench::probe::TickRate rate;
  try {
    const Options options = ParseOptions(argc, argv);
    const Ticks syscall = bench::probe::MeasureSystemCall();
    bench::probe::ArmThreads();
    if (options.marks) bench::probe::EnableMarks();
    struct Planned {
      const char* kind;
      unsigned samples;
      unsigned periodNs;
    };
    // With the default options the plan has 1 + 20 + 1 + 3 = 25 entries.
    std::vector<Planned> plan{{"warm-up program", 100, 10'000'000}};
    for (int i = 0; i < options.tasks; ++i) plan.push_back({"program", 100, 10'000'000});
    if (options.large > 0 && options.warmUpLarge)
      plan.push_back({"warm-up large", options.largeSamples, options.largePeriodNs});
    for (int i = 0; i < options.large; ++i) plan.push_back({"large", options.largeSamples, options.largePeriodNs});

    std::vector<Done> done;
    // Room for the whole plan, so that adding a task does not move the records of those already
    // measured.
    done.reserve(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
      Done& d = done.emplace_back(Done{static_cast<int>(i), plan[i].kind, {}, Measured(static_cast<int>(i)), {}});
      d.task.device = options.device;
      d.task.context = options.context;
      d.task.samples = plan[i].samples;
      d.task.periodNs = plan[i].periodNs;
      // Prepare runs before called is read and Finish after returned, which keeps their own cost
      // out of setup_ms and teardown_ms.
      d.measured.figures.Prepare();
      d.measured.called = bench::probe::Now();
      d.failed = bench::plain::Acquire(d.task, d.measured);
      d.measured.returned = bench::probe::Now();
      d.measured.figures.Finish();
      // Failed tasks are checked as well, on whatever samples they brought. A failure does not end
      // the run or change the exit status, so whoever reads the figures has to look at outcome.
      Check(options, d);
      if (!d.failed.empty())
        std::fprintf(stderr, "%s: %s task %zu: %s\n", bench::plain::kLoopName, d.kind.c_str(), i, d.failed.c_str());
    }
    // Finish changes the rate, so it works on a copy of the const one, after the last task and
    // before any ticks are converted for the output.
    bench::probe::TickRate finished = rate;
    finished.Finish();
    Write(options, done, syscall, finished);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", bench::plain::kLoopName, e.what());
    return 1;
  }
  return 0;
}
