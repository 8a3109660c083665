// SPDX-License-Identifier: MIT
#pragma once
// What the threads of the process do over a measured span, seen from inside:
// when each was on a CPU, how often it blocked, and when samples came. The
// executable that links this defines the C library's blocking calls (poll,
// ppoll, select, epoll_wait, read, recv, recvfrom, the thread joins and
// condition waits, nanosleep) and pthread_create itself and exports them
// (bench/CMakeLists.txt), so that Qt, libiio, comedilib and the control's
// module call them through it. Each call costs a few time-stamp-counter
// reads and no system call of its own: inside User-Mode Linux a system call
// costs tens of microseconds, and that kernel counts CPU time only in whole
// 10 ms ticks, so the process must keep its own time.
//
// Busy time is the span less the time the threads slept: a thread is busy
// from the start of its routine to its return except inside a blocking
// call, and a blocking call is busy for one system call's cost (its entry
// and return) and asleep for the rest, unless it is a join, which waits for
// the joined thread's exit. The kernel has one CPU, so the process's busy
// time is the union of its threads'; a thread that waits for the CPU counts
// as busy. The C library's own start of a thread before its routine (a
// few system calls, and in User-Mode Linux up to a tick's wait for the new
// thread to run) is not counted. Threads made before ArmThreads are not
// followed; the bench checks from /proc that they did not run.

#include <cstdint>
#include <string>

namespace bench::probe {

// The time stamp counter where there is one (x86-64), else the steady clock
// in nanoseconds. TickRate converts.
using Ticks = std::uint64_t;
Ticks Now() noexcept;

// Converts Ticks by the rate measured between two readings of both clocks,
// taken far apart (the whole run) so that the rate is exact to a few ppm.
class TickRate {
 public:
  TickRate() noexcept;     // the first reading
  void Finish() noexcept;  // the second
  double Seconds(Ticks ticks) const noexcept { return static_cast<double>(ticks) / perSecond_; }
  double Milliseconds(Ticks ticks) const noexcept { return Seconds(ticks) * 1e3; }

 private:
  Ticks ticks_;
  std::int64_t ns_;
  double perSecond_ = 1e9;
};

// The calling thread is the program's UI thread (or a plain program's only
// one); once, from main, before any other thread is made.
void MarkUiThread() noexcept;
// Threads made from now on are followed. Made once the process has its
// long-lived threads, if any, so that those are not.
void ArmThreads() noexcept;

// What one system call costs here, measured now (the median of a few
// batches, as the host's load comes and goes); the busy share of each
// blocking call from then on.
Ticks MeasureSystemCall();

struct Span {
  Ticks begin = 0;
  Ticks end = 0;
  Ticks busy = 0;    // of the whole process
  Ticks uiBusy = 0;  // of the UI thread alone
  // Threads other than the UI thread that ran in the span, and those that
  // were made but could not be followed (more at once than the probe holds).
  std::uint64_t threads = 0;
  std::uint64_t unfollowed = 0;
  // Blocking calls, of every followed thread and of the UI thread.
  std::uint64_t blockingCalls = 0;
  std::uint64_t uiBlockingCalls = 0;
  // What the UI thread slept in, by kind and count ("poll=1 join=1"); how
  // long it slept joining threads; when its last sleeping wait returned.
  std::string uiSleeps;
  Ticks uiJoinTicks = 0;
  Ticks uiLastPoll = 0;
  // Reads (read, recv, recvfrom) that returned data on threads other than
  // the UI thread: the blocks a task's thread took from the device or the
  // network. When the last of them returned, 0 for none.
  std::uint64_t blocks = 0;
  std::uint64_t blockBytes = 0;
  Ticks lastBlock = 0;
  // timerfd_settime on any thread, with a time (an arm) and without.
  std::uint64_t timerArms = 0;
  std::uint64_t timerDisarms = 0;
  // A thread's log of blocking calls overflowed: busy time is too high.
  bool overflowed = false;
};

// UI thread only. The span runs from BeginSpan to EndSpan; every thread that
// ran in it has ended or is blocked by then.
void BeginSpan() noexcept;
Span EndSpan();

// Markers for a separate run under strace -f, which counts every thread's
// system calls between them: access("/.bench-mark/NAME") when enabled, one
// system call each, and nothing otherwise.
void EnableMarks() noexcept;
bool MarksEnabled() noexcept;
void Mark(const std::string& name) noexcept;

}  // namespace bench::probe
