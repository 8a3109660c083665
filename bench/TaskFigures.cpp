// SPDX-License-Identifier: MIT
#include "bench/TaskFigures.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

namespace bench {
namespace {

// Context switches of each thread of the process but the calling one.
std::map<long, std::uint64_t> OtherThreadSwitches() {
  std::map<long, std::uint64_t> switches;
  DIR* folder = ::opendir("/proc/self/task");
  // Without the folder the map is empty, and Finish then finds no thread to compare.
  if (!folder) return switches;
  const long self = ::syscall(SYS_gettid);
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const long tid = std::strtol(entry->d_name, nullptr, 10);
    if (tid == self) continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::uint64_t sum = 0;
    for (std::string line; std::getline(status, line);) {
      // rfind at position 0 tests the start of the line, so the two names cannot be confused.
      // Counts of 12 and 3 give 15; stoull skips the tab after the colon.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        sum += std::stoull(line.substr(line.find(':') + 1));
    }
    switches[tid] = sum;
  }
  ::closedir(folder);
  return switches;
}

}  // namespace

// Takes the first reading of the other threads, so it has to run before Finish. The cost of a
// system call is measured only while marks are off.
void TaskFigures::Prepare() {
  othersBefore_ = OtherThreadSwitches();
  if (!probe::MarksEnabled()) systemCall_ = probe::MeasureSystemCall();
}

// The span is opened last, after the usage readings and the mark, so that their cost falls outside
// it. End goes through the same steps in reverse.
void TaskFigures::Begin(int task) {
  getrusage(RUSAGE_SELF, &processBefore_);
  getrusage(RUSAGE_THREAD, &before_);
  probe::Mark("begin-" + std::to_string(task));
  probe::BeginSpan();
}

void TaskFigures::End(int task) {
  // Closed first, before the mark and the readings add work of their own.
  span_ = probe::EndSpan();
  probe::Mark("end-" + std::to_string(task));
  getrusage(RUSAGE_THREAD, &after_);
  getrusage(RUSAGE_SELF, &processAfter_);
}

void TaskFigures::Finish() {
  // Reset so that a second call does not add to the first.
  otherSwitches_ = 0;
  // Only threads present in both readings count: one that went from 40 to 55 adds 15, while one
  // started since Prepare adds nothing.
  for (const auto& [tid, switches] : OtherThreadSwitches())
    if (const auto before = othersBefore_.find(tid); before != othersBefore_.end())
      otherSwitches_ += switches - before->second;
}

// Writes keys and values but no brackets, so the caller must have an object open. Times are held
// in ticks until here and converted by rate, which needs its second reading first.
void TaskFigures::Write(JsonWriter& j, const probe::TickRate& rate) const {
  const probe::Span& s = span_;
  j.Key("span_ms").Value(rate.Milliseconds(s.end - s.begin));
  j.Key("syscall_us").Value(rate.Seconds(systemCall_) * 1e6);
  j.Key("busy_ms").Value(rate.Milliseconds(s.busy));
  j.Key("ui_busy_ms").Value(rate.Milliseconds(s.uiBusy));
  // The casts pick the signed overload of Value.
  j.Key("ui_wakeups").Value(static_cast<long long>(uiWakeups()));
  j.Key("ui_preemptions").Value(static_cast<long long>(uiPreemptions()));
  j.Key("process_switches").Value(static_cast<long long>(processSwitches()));
  j.Key("threads").Value(s.threads);
  j.Key("unfollowed_threads").Value(s.unfollowed);
  j.Key("other_thread_switches").Value(otherSwitches_);
  j.Key("blocking_calls").Value(s.blockingCalls);
  j.Key("ui_blocking_calls").Value(s.uiBlockingCalls);
  j.Key("ui_sleeps").Value(s.uiSleeps);
  j.Key("ui_join_ms").Value(rate.Milliseconds(s.uiJoinTicks));
  j.Key("blocks").Value(s.blocks);
  j.Key("block_bytes").Value(s.blockBytes);
  j.Key("timer_arms").Value(s.timerArms);
  j.Key("timer_disarms").Value(s.timerDisarms);
  j.Key("log_overflowed").Value(s.overflowed);
}

}  // namespace bench
