// SPDX-License-Identifier: MIT
#pragma once
// Single-threaded apartments. CoInitialize makes the calling thread an
// apartment; each apartment has a queue of calls posted to its thread,
// one-shot and repeating timers, and watches of file descriptors, run only
// when the thread's message loop (or a test) pumps it. This is how an object raises events on its apartment's
// thread after the current call has returned, never inside it.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/com/HResult.h"

// S_OK the first time on a thread, S_FALSE when already initialised (the call
// still counts and needs its CoUninitialize). reserved must be nullptr.
HRESULT CoInitialize(void* reserved);
// Undoes one CoInitialize. The last one on the thread drops the apartment's
// pending calls, timers and watches (the watched files stay open: they are
// their owners') and lets unused modules unload.
void CoUninitialize() noexcept;

namespace com {

// The time that apartment timers run on. A test replaces it to drive timers
// without waiting; everything else uses the steady clock.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point Now() const = 0;
};
// A clock that stands still until its owner moves it, for tests and tools
// that drive an apartment's timers step by step.
class ManualClock final : public Clock {
 public:
  time_point Now() const override { return now_; }
  void Advance(std::chrono::nanoseconds by) { now_ += std::chrono::duration_cast<time_point::duration>(by); }

 private:
  time_point now_{};
};
// Installs clock for the calling thread's apartment (nullptr: the steady clock).
// The caller keeps it alive while installed.
// The last CoUninitialize on the thread removes it again.
void SetApartmentClock(Clock* clock) noexcept;

// What RunPending does with an exception that escapes a posted call, a timer
// or a watch: hands it to handler, from the apartment's thread, and goes on with
// the next call. The default (and nullptr) writes it to stderr.
void SetUnhandledErrorHandler(std::function<void(std::exception_ptr)> handler);

class Apartment {
 public:
  using TimerId = std::uint64_t;
  using WatchId = std::uint64_t;
  using time_point = Clock::time_point;

  // The calling thread's apartment, or nullptr before CoInitialize.
  static Apartment* Current() noexcept;

  // Queues call to run on the apartment's thread, after whatever runs now.
  // Safe from any thread; calls run in the order posted.
  virtual void Post(std::function<void()> call) = 0;

  // StartTimer: apartment thread only. A timer first fires interval after it
  // is started; a repeating one then every interval, measured from its due
  // time so that it does not drift. Ids are never reused; stopping an
  // unknown or finished timer does nothing. A repeating timer needs an
  // interval above zero (HResultError E_INVALIDARG otherwise).
  virtual TimerId StartTimer(std::chrono::nanoseconds interval, bool repeating, std::function<void()> call) = 0;
  // Safe from any thread. On the apartment's thread the timer stops at once;
  // from another thread the stop is posted and happens in the apartment's
  // next pump, so until then the timer may still fire, and a call of it
  // may be running as StopTimer returns. A closed apartment drops the stop
  // (its timers have gone with it).
  virtual void StopTimer(TimerId id) noexcept = 0;

  // WatchFile: apartment thread only. Calls ready from RunPending while fd
  // is readable or in error (a hang-up included, so that the owner reads and
  // sees why): level-triggered, once in each pump while data stays unread.
  // Never inside another call of the apartment's API, and never inside its
  // own: a pump nested in the call passes the watch by. Ids are never
  // reused; stopping an unknown watch does nothing; a call may stop its own
  // or any other watch, or start new ones. The caller keeps fd open while it
  // is watched and closes it only once the watch has stopped. HResultError
  // E_INVALIDARG for an empty call, or an fd that is not open, cannot be
  // polled (a regular file) or is watched already.
  virtual WatchId WatchFile(int fd, std::function<void()> ready) = 0;
  // Safe from any thread. On the apartment's thread the watch stops at once;
  // from another thread the stop is posted and happens in the apartment's
  // next pump, so until then the watch may still be called, and a call of
  // it may be running as StopWatch returns; fd must stay open until the
  // stop has run (or the apartment has closed). A closed apartment drops
  // the stop (its watches have gone with it).
  virtual void StopWatch(WatchId id) noexcept = 0;
  // A descriptor of the apartment's own that polls readable whenever a
  // watch has a call to make, for a message loop to watch beside its wakeup
  // hook; -1 when the apartment is closed. Apartment thread only; it stays
  // the same until the last CoUninitialize closes it.
  virtual int ReadyHandle() const noexcept = 0;

  // Runs the posted calls, the due timers and the ready watches, including
  // those that they post, start as due or make ready. Returns whether
  // anything ran.
  virtual bool RunPending() = 0;
  // When the earliest timer is due, or nothing when no timer is set.
  virtual std::optional<time_point> NextDue() const = 0;
  virtual time_point Now() const = 0;
  // Whether a test clock is installed (SetApartmentClock): then Now() moves
  // only when its owner moves it, and a due time says nothing about when it
  // comes on the system's steady clock.
  virtual bool HasTestClock() const noexcept = 0;

  // The message loop's hook: called from any thread whenever a call is
  // posted or the earliest due time changes, so the loop can wake and
  // re-arm its own timer. RunPending's own firing and re-arming of timers
  // does not call it: a loop reads NextDue after each RunPending.
  // nullptr removes it; once SetWakeup returns, the old
  // hook is neither running nor called again. The last CoUninitialize
  // removes it too.
  virtual void SetWakeup(std::function<void()> wakeup) = 0;

  // For tests and simple loops: pumps until done() is true or timeout passes
  // on the apartment's clock, sleeping (not spinning) between due times and
  // waking for each post and each ready watch. done() is checked after every pump, so a condition
  // that another thread changes must be announced by a Post.
  // With a test clock installed it never waits: it runs what is due at the
  // clock's present time (and the watches ready now) and returns as soon as
  // nothing more is posted or due, so a test moves the clock, pumps, and
  // checks, step by step.
  // Returns done().
  virtual bool PumpUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout) = 0;

 protected:
  ~Apartment() = default;
};

}  // namespace com
