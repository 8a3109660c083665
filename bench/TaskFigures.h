// SPDX-License-Identifier: MIT
#pragma once
// What one task is measured by, the same way for the control and for the
// plain programs: the threads' busy time and blocks over the task's span
// (ThreadProbe.h), the UI thread's context switches over it, and whether any
// thread the probe does not follow ran meanwhile. The readings that cost a
// system call are taken outside the span, and outside the strace markers.

#include <sys/resource.h>

#include <cstdint>
#include <map>
#include <string>

#include "bench/JsonWriter.h"
#include "bench/ThreadProbe.h"

namespace bench {

class TaskFigures {
 public:
  // Before the task is set up: the other threads as they stand, and what a
  // system call costs now (not under strace, which only counts them).
  void Prepare();
  // The span begins and ends; End is the first thing once the task has ended.
  void Begin(int task);
  void End(int task);
  // After the task: how often the threads not followed were switched.
  void Finish();

  const probe::Span& span() const noexcept { return span_; }
  long uiWakeups() const noexcept { return after_.ru_nvcsw - before_.ru_nvcsw; }
  long uiPreemptions() const noexcept { return after_.ru_nivcsw - before_.ru_nivcsw; }
  // Of every thread, those that ended included: a thread woken inside the
  // kernel that goes back to sleep there switches without returning.
  long processSwitches() const noexcept { return processAfter_.ru_nvcsw - processBefore_.ru_nvcsw; }
  std::uint64_t otherSwitches() const noexcept { return otherSwitches_; }

  // The figures as keys of the object being written: span_ms, busy_ms,
  // ui_busy_ms, ui_wakeups, threads, blocks, ...
  void Write(JsonWriter& j, const probe::TickRate& rate) const;

 private:
  std::map<long, std::uint64_t> othersBefore_;
  rusage before_{};
  rusage after_{};
  rusage processBefore_{};
  rusage processAfter_{};
  probe::Span span_;
  std::uint64_t otherSwitches_ = 0;
  probe::Ticks systemCall_ = 0;
};

}  // namespace bench
