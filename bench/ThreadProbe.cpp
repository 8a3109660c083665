// SPDX-License-Identifier: MIT
// Definitions of the C library's blocking calls and of pthread_create that
// note what each thread does before handing on to the C library's own. The
// executable exports them (bench/CMakeLists.txt), which is what puts them in
// front of the C library for every module the process loads.
#undef _FORTIFY_SOURCE

#include "bench/ThreadProbe.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace bench::probe {
namespace {

// The kinds of blocking call, to tell what the UI thread slept in.
enum class Call : unsigned char { Poll, Select, Read, Receive, Join, Condition, Sleep, Open };
// Also the size of the arrays indexed by Call, so a new kind needs this count raised and a name at
// its place below.
constexpr int kCalls = 8;
constexpr const char* kCallNames[kCalls] = {"poll", "select", "read", "recv", "join", "cond", "sleep", "open"};

struct Interval {
  Ticks from;
  Ticks to;
  Call call = Call::Poll;
};

// A followed thread's record. Its own thread writes it; the UI thread reads
// it at the end of a span, by when the thread has ended or is blocked.
constexpr std::size_t kSlots = 64;
// A full log does not wrap: later calls only set overflowed, and their sleep then passes for busy
// time.
constexpr std::uint32_t kLog = 8192;
// Slots are static, so following a thread allocates nothing but its Start. Acquire takes a slot,
// and one whose thread has ended stays taken, its record still readable, until the next BeginSpan.
// The 64 slots, the UI thread's among them, must therefore also hold the threads that ended within
// a span.
struct Slot {
  std::atomic<bool> taken{false};
  bool ui = false;
  std::atomic<Ticks> started{0};
  std::atomic<Ticks> ended{0};
  std::atomic<Ticks> blockedSince{0};  // inside a blocking call since, or 0
  std::atomic<std::uint32_t> logged{0};
  std::atomic<bool> overflowed{false};
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> blocks{0};
  std::atomic<std::uint64_t> blockBytes{0};
  std::atomic<Ticks> lastBlock{0};
  // The counters when the span began (0 for a thread made since).
  std::uint64_t callsBefore = 0, blocksBefore = 0, bytesBefore = 0;
  Interval log[kLog];

  void Reset() noexcept {
    ui = false;
    started = 0;
    ended = 0;
    blockedSince = 0;
    logged = 0;
    overflowed = false;
    calls = 0;
    blocks = 0;
    blockBytes = 0;
    lastBlock = 0;
    callsBefore = blocksBefore = bytesBefore = 0;
  }
};

Slot g_slots[kSlots];
thread_local Slot* t_slot = nullptr;
Slot* g_ui = nullptr;
std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_unfollowed{0};
std::atomic<Ticks> g_systemCall{0};
std::atomic<std::uint64_t> g_timerArms{0};
std::atomic<std::uint64_t> g_timerDisarms{0};
bool g_marks = false;

// UI thread only: the span in progress.
Ticks g_spanBegin = 0;
std::uint64_t g_unfollowedBefore = 0, g_armsBefore = 0, g_disarmsBefore = 0;

// RTLD_NEXT looks past the module this code is in, so it finds the next definition of the name and
// not the wrapper itself, which would recurse. The wrappers keep the result in a function-local
// static, so each looks it up once.
template <class F>
F Next(const char* name) noexcept {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::int64_t SteadyNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Slot* Acquire() noexcept {
  for (Slot& slot : g_slots) {
    bool expected = false;
    if (slot.taken.compare_exchange_strong(expected, true)) {
      slot.Reset();
      return &slot;
    }
  }
  return nullptr;
}

// Within a call on the calling thread that may sleep: the interval is logged
// once it returns, and shown as open meanwhile.
template <class F>
auto Blocking(Call kind, bool canSleep, F&& call) {
  // Without a slot, because the thread is not followed or the call cannot wait, the call goes
  // straight through, neither logged nor counted.
  Slot* slot = canSleep ? t_slot : nullptr;
  if (!slot) return call();
  const Ticks from = Now();
  // Set before the call, so that a thread still waiting at the end of the span shows since when;
  // the log has no entry for that call yet.
  slot->blockedSince.store(from, std::memory_order_relaxed);
  auto result = call();
  const int saved = errno;
  const Ticks to = Now();
  const std::uint32_t n = slot->logged.load(std::memory_order_relaxed);
  if (n < kLog) {
    slot->log[n] = {from, to, kind};
    // Stored after the entry and with release, so a reader that acquires the new count also sees
    // the entry complete. A plain load and store do in place of an atomic increment, as a thread
    // writes only its own log.
    slot->logged.store(n + 1, std::memory_order_release);
  } else {
    slot->overflowed = true;
  }
  slot->calls.fetch_add(1, std::memory_order_relaxed);
  // Cleared only after the entry is published, so there is no moment at which the sleep is in
  // neither place.
  slot->blockedSince.store(0, std::memory_order_release);
  errno = saved;
  return result;
}

// A read that returned data on a task's thread.
void NoteBlock(ssize_t result) noexcept {
  Slot* slot = t_slot;
  if (!slot || slot->ui || result <= 0) return;
  slot->blocks.fetch_add(1, std::memory_order_relaxed);
  slot->blockBytes.fetch_add(static_cast<std::uint64_t>(result), std::memory_order_relaxed);
  slot->lastBlock.store(Now(), std::memory_order_relaxed);
}

struct Start {
  void* (*routine)(void*);
  void* argument;
  Slot* slot;
};

void* Trampoline(void* p) {
  const Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  start.slot->started.store(Now(), std::memory_order_release);
  t_slot = start.slot;
  void* result = start.routine(start.argument);
  // Cleared before ended is stored, since the next BeginSpan may free a slot with ended set for
  // another thread; calls made later in this thread's exit must not write to it.
  t_slot = nullptr;
  start.slot->ended.store(Now(), std::memory_order_release);
  return result;
}

// The parts of [from, to) that one thread spent on a CPU, appended to busy;
// returns their sum. The calls that slept are counted by kind into sleeps.
struct Sleeps {
  std::uint64_t count[kCalls] = {};
  Ticks ticks[kCalls] = {};
  Ticks lastPollEnd = 0;
};

// Collects the sleeps in the log, cut to [from, to), then takes the gaps between them as busy.
// With a cost of 100, a span of 0 to 3000 and one read from 1000 to 2000, the sleep is 1100 to
// 2000, the busy pieces are 0 to 1100 and 2000 to 3000, and the sum is 2100.
Ticks BusyPieces(const Slot& slot, Ticks from, Ticks to, std::vector<Interval>& busy, Sleeps& sleeps) {
  const Ticks cost = g_systemCall.load();
  // Shorter calls did not sleep, or hardly: all of them counts as busy.
  const Ticks slept = 4 * cost;
  std::vector<Interval> asleep;
  const std::uint32_t n = std::min(slot.logged.load(std::memory_order_acquire), kLog);
  const auto add = [&](Ticks a, Ticks b, Call call) {
    // Judged by the whole length of the call, before it is cut to the span: at a cost of 100, a
    // call of 400 is all busy and one of 401 is asleep for 301.
    if (b <= a || b - a <= slept) return;
    a += cost;
    // Only the UI thread's log starts afresh with the span, so entries from before it turn up
    // here: those wholly earlier come out empty and are dropped, and one that straddles the start
    // keeps its later part.
    a = std::max(a, from);
    b = std::min(b, to);
    if (a >= b) return;
    ++sleeps.count[static_cast<int>(call)];
    sleeps.ticks[static_cast<int>(call)] += b - a;
    // A join waits for the thread to finish exiting: for the C library to
    // free its stack and for the exit itself, the process's own work, which
    // no followed thread shows any more.
    if (call == Call::Join) return;
    asleep.push_back({a, b});
    if (call == Call::Poll) sleeps.lastPollEnd = std::max(sleeps.lastPollEnd, b);
  };
  for (std::uint32_t i = 0; i < n; ++i) add(slot.log[i].from, slot.log[i].to, slot.log[i].call);
  // A call still in progress has no end, so it is taken to sleep until the end of the range. Its
  // kind is not recorded yet, hence Open, even for a poll or a join.
  if (const Ticks since = slot.blockedSince.load(std::memory_order_acquire); since != 0) add(since, to, Call::Open);
  std::sort(asleep.begin(), asleep.end(), [](const Interval& a, const Interval& b) { return a.from < b.from; });
  Ticks sum = 0;
  Ticks cursor = from;
  for (const Interval& gap : asleep) {
    if (gap.from > cursor) {
      busy.push_back({cursor, gap.from});
      sum += gap.from - cursor;
    }
    cursor = std::max(cursor, gap.to);
  }
  if (cursor < to) {
    busy.push_back({cursor, to});
    sum += to - cursor;
  }
  return sum;
}

}  // namespace

Ticks Now() noexcept {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return static_cast<Ticks>(SteadyNs());
#endif
}

TickRate::TickRate() noexcept : ticks_(Now()), ns_(SteadyNs()) {}

// The clocks are read in the same order as in the constructor, so the delay between the two
// readings largely cancels out. 3e9 ticks over 2e9 ns give 1.5e9 a second; if no time has gone by,
// the rate stays at 1e9.
void TickRate::Finish() noexcept {
  const Ticks ticks = Now();
  const std::int64_t ns = SteadyNs();
  if (ns > ns_) perSecond_ = static_cast<double>(ticks - ticks_) * 1e9 / static_cast<double>(ns - ns_);
}

void MarkUiThread() noexcept {
  if (g_ui) return;
  g_ui = Acquire();
  if (!g_ui) return;
  g_ui->ui = true;
  g_ui->started = Now();
  t_slot = g_ui;
}

void ArmThreads() noexcept { g_armed = true; }

Ticks MeasureSystemCall() {
  constexpr int kBatches = 9;
  constexpr int kCalls = 50;
  std::vector<Ticks> batches;
  for (int b = 0; b < kBatches; ++b) {
    const Ticks began = Now();
    for (int i = 0; i < kCalls; ++i) ::syscall(SYS_getppid);
    batches.push_back(Now() - began);
  }
  std::sort(batches.begin(), batches.end());
  // The fifth of nine sorted batches, so up to four slow ones cannot raise it above the slowest of
  // the others; divided by 50 for one call.
  const Ticks cost = batches[kBatches / 2] / kCalls;
  g_systemCall = cost;
  return cost;
}

void BeginSpan() noexcept {
  // Threads that ended before are done with their records.
  for (Slot& slot : g_slots) {
    if (!slot.taken.load() || &slot == g_ui) continue;
    // Freed here and not when the thread ends, as EndSpan still reads the record of a thread that
    // ended within its span.
    if (slot.ended.load(std::memory_order_acquire) != 0) {
      slot.taken = false;
      continue;
    }
    slot.callsBefore = slot.calls.load();
    slot.blocksBefore = slot.blocks.load();
    slot.bytesBefore = slot.blockBytes.load();
  }
  if (g_ui) {
    // The UI thread runs this and is the only writer of its log, so the log can start over.
    // Another thread's log may be in use at this moment and is left to grow.
    g_ui->logged = 0;
    g_ui->callsBefore = g_ui->calls.load();
  }
  g_unfollowedBefore = g_unfollowed.load();
  g_armsBefore = g_timerArms.load();
  g_disarmsBefore = g_timerDisarms.load();
  // Read last, so that the work above falls outside the span; EndSpan reads the clock first for
  // the same reason.
  g_spanBegin = Now();
}

Span EndSpan() {
  Span span;
  span.end = Now();
  span.begin = g_spanBegin;
  std::vector<Interval> busy;
  for (Slot& slot : g_slots) {
    if (!slot.taken.load()) continue;
    const Ticks started = slot.started.load(std::memory_order_acquire);
    const Ticks ended = slot.ended.load(std::memory_order_acquire);
    if (started == 0) continue;  // made, and not yet run
    const Ticks from = std::max(span.begin, started);
    const Ticks to = ended != 0 ? std::min(span.end, ended) : span.end;
    if (from >= to) continue;
    Sleeps sleeps;
    const Ticks mine = BusyPieces(slot, from, to, busy, sleeps);
    const std::uint64_t calls = slot.calls.load() - slot.callsBefore;
    span.blockingCalls += calls;
    span.overflowed = span.overflowed || slot.overflowed.load();
    if (&slot == g_ui) {
      span.uiBusy = mine;
      span.uiBlockingCalls = calls;
      for (int k = 0; k < kCalls; ++k)
        if (sleeps.count[k])
          span.uiSleeps +=
              std::string(span.uiSleeps.empty() ? "" : " ") + kCallNames[k] + "=" + std::to_string(sleeps.count[k]);
      span.uiJoinTicks = sleeps.ticks[static_cast<int>(Call::Join)];
      span.uiLastPoll = sleeps.lastPollEnd;
      continue;
    }
    ++span.threads;
    span.blocks += slot.blocks.load() - slot.blocksBefore;
    span.blockBytes += slot.blockBytes.load() - slot.bytesBefore;
    const Ticks last = slot.lastBlock.load();
    if (last >= span.begin && last <= span.end) span.lastBlock = std::max(span.lastBlock, last);
  }
  // One CPU: the process is busy whenever any of its threads is.
  std::sort(busy.begin(), busy.end(), [](const Interval& a, const Interval& b) { return a.from < b.from; });
  // A sweep over the pieces by start, adding only what lies beyond the cursor: 0 to 10, 5 to 12
  // and 20 to 25 give 10 + 2 + 5 = 17.
  Ticks cursor = 0;
  for (const Interval& piece : busy) {
    const Ticks from = std::max(piece.from, cursor);
    if (piece.to > from) span.busy += piece.to - from;
    cursor = std::max(cursor, piece.to);
  }
  span.unfollowed = g_unfollowed.load() - g_unfollowedBefore;
  span.timerArms = g_timerArms.load() - g_armsBefore;
  span.timerDisarms = g_timerDisarms.load() - g_disarmsBefore;
  return span;
}

void EnableMarks() noexcept { g_marks = true; }
bool MarksEnabled() noexcept { return g_marks; }

void Mark(const std::string& name) noexcept {
  if (!g_marks) return;
  const std::string path = "/.bench-mark/" + name;
  (void)::access(path.c_str(), F_OK);
}

}  // namespace bench::probe

using bench::probe::Blocking;
using bench::probe::Call;
using bench::probe::NoteBlock;

extern "C" {

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = bench::probe::Next<Create>("pthread_create");
  if (!bench::probe::g_armed) return real(thread, attributes, routine, argument);
  bench::probe::Slot* slot = bench::probe::Acquire();
  auto* start = slot ? new (std::nothrow) bench::probe::Start{routine, argument, slot} : nullptr;
  if (!start) {
    // The slot goes back and the thread is made with its own routine, so the program runs the same
    // and only the figures miss it.
    if (slot) slot->taken = false;
    ++bench::probe::g_unfollowed;
    return real(thread, attributes, routine, argument);
  }
  // On success start belongs to the new thread, which may have freed it already, so it must not be
  // touched here after that.
  const int result = real(thread, attributes, bench::probe::Trampoline, start);
  if (result != 0) {
    delete start;
    slot->taken = false;
  }
  return result;
}

int pthread_join(pthread_t thread, void** result) {
  static const auto real = bench::probe::Next<int (*)(pthread_t, void**)>("pthread_join");
  return Blocking(Call::Join, true, [&] { return real(thread, result); });
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  static const auto real = bench::probe::Next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
  return Blocking(Call::Condition, true, [&] { return real(condition, mutex); });
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* until) {
  using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
  static const auto real = bench::probe::Next<Wait>("pthread_cond_timedwait");
  return Blocking(Call::Condition, true, [&] { return real(condition, mutex, until); });
}

int nanosleep(const timespec* wait, timespec* left) {
  static const auto real = bench::probe::Next<int (*)(const timespec*, timespec*)>("nanosleep");
  return Blocking(Call::Sleep, true, [&] { return real(wait, left); });
}

int poll(pollfd* fds, nfds_t count, int timeout) {
  static const auto real = bench::probe::Next<int (*)(pollfd*, nfds_t, int)>("poll");
  return Blocking(Call::Poll, timeout != 0, [&] { return real(fds, count, timeout); });
}

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  static const auto real = bench::probe::Next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
  const bool canSleep = !timeout || timeout->tv_sec != 0 || timeout->tv_nsec != 0;
  return Blocking(Call::Poll, canSleep, [&] { return real(fds, count, timeout, mask); });
}

int select(int count, fd_set* readable, fd_set* writable, fd_set* failed, timeval* timeout) {
  static const auto real = bench::probe::Next<int (*)(int, fd_set*, fd_set*, fd_set*, timeval*)>("select");
  // Worked out before the call, because Linux's select writes the time left back into timeout.
  const bool canSleep = !timeout || timeout->tv_sec != 0 || timeout->tv_usec != 0;
  return Blocking(Call::Select, canSleep, [&] { return real(count, readable, writable, failed, timeout); });
}

int epoll_wait(int epoll, epoll_event* events, int count, int timeout) {
  static const auto real = bench::probe::Next<int (*)(int, epoll_event*, int, int)>("epoll_wait");
  // Logged as Poll, so an event loop's waits count alike whether it uses poll or epoll, and
  // uiLastPoll covers both.
  return Blocking(Call::Poll, timeout != 0, [&] { return real(epoll, events, count, timeout); });
}

ssize_t read(int fd, void* buffer, size_t size) {
  static const auto real = bench::probe::Next<ssize_t (*)(int, void*, size_t)>("read");
  // Logged whatever the descriptor's mode: a read that returns at once still counts as a call, but
  // being short it falls under the threshold in BusyPieces and stays busy.
  const ssize_t result = Blocking(Call::Read, true, [&] { return real(fd, buffer, size); });
  NoteBlock(result);
  return result;
}

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  static const auto real = bench::probe::Next<ssize_t (*)(int, void*, size_t, int)>("recv");
  const ssize_t result = Blocking(Call::Receive, true, [&] { return real(fd, buffer, size, flags); });
  NoteBlock(result);
  return result;
}

ssize_t recvfrom(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* length) {
  using Receive = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
  static const auto real = bench::probe::Next<Receive>("recvfrom");
  const ssize_t result = Blocking(Call::Receive, true, [&] { return real(fd, buffer, size, flags, from, length); });
  NoteBlock(result);
  return result;
}

int timerfd_settime(int fd, int flags, const itimerspec* value, itimerspec* old) noexcept {
  static const auto real = bench::probe::Next<int (*)(int, int, const itimerspec*, itimerspec*)>("timerfd_settime");
  // An it_value of zero disarms a timer, whatever it_interval holds. Counted on every thread,
  // followed or not, and whether or not the call succeeds.
  if (value && (value->it_value.tv_sec != 0 || value->it_value.tv_nsec != 0))
    ++bench::probe::g_timerArms;
  else
    ++bench::probe::g_timerDisarms;
  return real(fd, flags, value, old);
}

}  // extern "C"
