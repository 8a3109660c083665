// SPDX-License-Identifier: MIT
#include "platform/com/Apartment.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/com/Internal.h"
#include "platform/com/UniqueFd.h"

namespace com {

namespace {

using Call = std::function<void()>;
using time_point = Clock::time_point;

// How many rounds one RunPending serves at most. A call that keeps posting
// itself would otherwise hold the loop for ever; what is left stays queued
// for the next pump.
constexpr int kMaxRounds = 100;

std::mutex g_errorMutex;
std::function<void(std::exception_ptr)> g_errorHandler;

void WriteToStderr(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Unhandled error in a call on the apartment's thread: %s\n", e.what());
  } catch (...) {
    std::fputs("Unhandled error in a call on the apartment's thread\n", stderr);
  }
}

void ReportUnhandledError(std::exception_ptr error) noexcept {
  std::function<void(std::exception_ptr)> handler;
  {
    std::lock_guard lock(g_errorMutex);
    handler = g_errorHandler;
  }
  try {
    if (handler)
      handler(error);
    else
      WriteToStderr(error);
  } catch (...) {
    // The handler itself failed: the message must still reach someone.
    WriteToStderr(error);
  }
}

void RunGuarded(const Call& call) noexcept {
  try {
    call();
  } catch (...) {
    ReportUnhandledError(std::current_exception());
  }
}

time_point SaturatingAdd(time_point t, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return t;
  if (t > time_point::max() - std::chrono::duration_cast<time_point::duration>(d)) return time_point::max();
  return t + std::chrono::duration_cast<time_point::duration>(d);
}

timespec ToTimespec(std::chrono::nanoseconds d) {
  const auto ns = std::max<long long>(d.count(), 0);
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

class ApartmentImpl;

struct ThreadState {
  ApartmentImpl* apartment = nullptr;
  int initCount = 0;
};
thread_local ThreadState t_thread;

class ApartmentImpl final : public Apartment {
 public:
  void Post(Call call) override {
    if (!call) return;
    {
      std::lock_guard lock(mutex_);
      // A closed apartment runs nothing more; the call is dropped here, in
      // the poster's thread, as the close dropped the ones before it.
      if (!open_) return;
      posted_.push_back(std::move(call));
      // Only a PumpUntil asleep needs the signal: posts cost no system call
      // otherwise.
      if (pumpAsleep_) {
        const std::uint64_t one = 1;
        (void)!::write(postEvent_.get(), &one, sizeof one);
      }
    }
    CallWakeup();
  }

  TimerId StartTimer(std::chrono::nanoseconds interval, bool repeating, Call call) override {
    // A repeating timer with no interval would be due again at once, for ever.
    if (repeating && interval <= std::chrono::nanoseconds::zero()) throw HResultError(E_INVALIDARG);
    if (!call) throw HResultError(E_INVALIDARG);
    const std::optional<time_point> before = NextDue();
    Timer timer{SaturatingAdd(Now(), interval), std::chrono::duration_cast<time_point::duration>(interval), repeating,
                std::make_shared<Call>(std::move(call))};
    const TimerId id = ++lastTimerId_;
    timers_.emplace(id, std::move(timer));
    if (!before || timers_.at(id).due < *before) CallWakeup();
    return id;
  }

  void StopTimer(TimerId id) noexcept override {
    if (!OnOwnThread()) {
      // The timers are the apartment thread's alone: the stop runs there.
      Post([this, id] { StopTimer(id); });
      return;
    }
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    const std::optional<time_point> before = NextDue();
    // The callback stays alive while it runs: RunPending holds its own reference.
    timers_.erase(it);
    if (NextDue() != before) CallWakeup();
  }

  WatchId WatchFile(int fd, Call ready) override {
    if (fd < 0 || !ready || !epoll_) throw HResultError(E_INVALIDARG);
    const WatchId id = lastWatchId_ + 1;
    // One-shot: a watch reported is disarmed until RunPending re-arms it
    // after its call, so that it is served once in each pump and a pump
    // nested in its call does not see it.
    epoll_event armed{};
    armed.events = EPOLLIN | EPOLLONESHOT;
    armed.data.u64 = id;
    auto call = std::make_shared<Call>(std::move(ready));
    watches_.emplace(id, Watch{fd, call});
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &armed) != 0) {
      const int error = errno;
      watches_.erase(id);
      // EBADF: not open; EPERM: never blocks, as a regular file; EEXIST: watched already.
      throw HResultError(error == ENOMEM || error == ENOSPC ? E_OUTOFMEMORY : E_INVALIDARG);
    }
    lastWatchId_ = id;
    return id;
  }

  void StopWatch(WatchId id) noexcept override {
    if (!OnOwnThread()) {
      // The watches are the apartment thread's alone: the stop runs there.
      Post([this, id] { StopWatch(id); });
      return;
    }
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
    // The callback stays alive while it runs: RunReadyWatches holds its own reference.
    watches_.erase(it);
  }

  int ReadyHandle() const noexcept override { return epoll_.get(); }

  bool RunPending() override {
    bool ranAny = false;
    std::vector<WatchId> served;
    for (int round = 0; round < kMaxRounds; ++round) {
      bool ran = RunPosted();
      ran = RunDueTimers() || ran;
      ran = RunReadyWatches(served) || ran;
      if (!ran) break;
      ranAny = true;
    }
    Rearm(served);
    return ranAny;
  }

  std::optional<time_point> NextDue() const override {
    std::optional<time_point> next;
    for (const auto& [id, timer] : timers_)
      if (!next || timer.due < *next) next = timer.due;
    return next;
  }

  time_point Now() const override { return clock_ ? clock_->Now() : std::chrono::steady_clock::now(); }
  bool HasTestClock() const noexcept override { return clock_ != nullptr; }

  void SetWakeup(Call wakeup) override {
    // Waits for a wakeup in flight on another thread, so that once this
    // returns the old hook is never called again.
    std::lock_guard lock(wakeupMutex_);
    wakeup_ = std::move(wakeup);
  }

  bool PumpUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout) override {
    const time_point deadline = SaturatingAdd(Now(), timeout);
    for (;;) {
      RunPending();
      if (done()) return true;
      if (clock_) {
        // A test clock moves only when the test moves it: with nothing left
        // to run at its present time, waiting could only hang.
        if (!HasPosted() && !HasDueTimer()) return false;
        continue;
      }
      const time_point now = Now();
      if (now >= deadline) return false;
      time_point until = deadline;
      if (std::optional<time_point> next = NextDue(); next && *next < until) until = *next;
      if (until <= now) continue;
      Sleep(until - now);
    }
  }

  void SetClock(Clock* clock) noexcept { clock_ = clock; }

  // Throws std::bad_alloc when the system has no descriptor left for the
  // apartment's own.
  void Open() {
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) throw std::bad_alloc();
    std::lock_guard lock(mutex_);
    open_ = true;
  }

  // Drops what is pending. The dropped calls are destroyed after the queue is
  // closed, so anything their destruction posts is dropped too.
  void Close() noexcept {
    std::deque<Call> posted;
    {
      std::lock_guard lock(mutex_);
      open_ = false;
      posted.swap(posted_);
    }
    std::map<TimerId, Timer> timers;
    timers.swap(timers_);
    std::map<WatchId, Watch> watches;
    watches.swap(watches_);
    // Closing the set drops every watch in it; the watched files are their owners'.
    epoll_.reset();
    {
      std::lock_guard lock(mutex_);
      postEvent_.reset();
    }
    SetWakeup(nullptr);
    clock_ = nullptr;
    posted.clear();
    timers.clear();
    watches.clear();
  }

 private:
  struct Timer {
    time_point due;
    time_point::duration interval;
    bool repeating;
    std::shared_ptr<Call> call;
  };

  struct Watch {
    int fd;
    std::shared_ptr<Call> call;
  };

  // Whether the calling thread is the apartment's own: each thread has its
  // apartment for good, open or closed.
  bool OnOwnThread() const noexcept { return t_thread.apartment == this; }

  // Waits up to wait for a post or a ready watch.
  void Sleep(std::chrono::nanoseconds wait) {
    int postEvent;
    {
      std::lock_guard lock(mutex_);
      if (!posted_.empty()) return;
      if (!postEvent_) {
        postEvent_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!postEvent_) throw HResultError(E_OUTOFMEMORY);
      }
      pumpAsleep_ = true;
      postEvent = postEvent_.get();
    }
    pollfd fds[] = {{postEvent, POLLIN, 0}, {epoll_.get(), POLLIN, 0}};
    const timespec timeout = ToTimespec(wait);
    // EINTR wakes it early; the caller's loop looks again.
    ::ppoll(fds, epoll_ ? 2 : 1, &timeout, nullptr);
    std::lock_guard lock(mutex_);
    pumpAsleep_ = false;
    std::uint64_t count = 0;
    (void)!::read(postEvent_.get(), &count, sizeof count);
  }

  // Each watch reported ready runs once in a pump; a reported watch stays
  // disarmed until Rearm, after the pump.
  bool RunReadyWatches(std::vector<WatchId>& served) {
    if (watches_.empty() || !epoll_) return false;
    epoll_event ready[16];
    const int count = ::epoll_wait(epoll_.get(), ready, static_cast<int>(std::size(ready)), 0);
    bool ran = false;
    for (int i = 0; i < count; ++i) {
      const WatchId id = ready[i].data.u64;
      served.push_back(id);
      auto it = watches_.find(id);
      // Stopped by a call run since the list was made.
      if (it == watches_.end()) continue;
      std::shared_ptr<Call> call = it->second.call;
      RunGuarded(*call);
      ran = true;
    }
    return ran;
  }

  void Rearm(const std::vector<WatchId>& served) noexcept {
    for (const WatchId id : served) {
      auto it = watches_.find(id);
      if (it == watches_.end()) continue;
      epoll_event armed{};
      armed.events = EPOLLIN | EPOLLONESHOT;
      armed.data.u64 = id;
      if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, it->second.fd, &armed) == 0) continue;
      // Closed by its owner while watched: nothing can be heard of it again.
      ReportUnhandledError(
          std::make_exception_ptr(HResultError(E_UNEXPECTED, "A watched file was closed before its watch stopped")));
      watches_.erase(it);
    }
  }

  void CallWakeup() {
    std::lock_guard lock(wakeupMutex_);
    if (wakeup_) wakeup_();
  }

  bool HasPosted() const {
    std::lock_guard lock(mutex_);
    return !posted_.empty();
  }

  bool HasDueTimer() const {
    std::optional<time_point> next = NextDue();
    return next && *next <= Now();
  }

  // The calls queued when the round began, each taken from the front in
  // turn, so that a nested pump inside one of them keeps the posting order.
  bool RunPosted() {
    std::size_t count;
    {
      std::lock_guard lock(mutex_);
      count = posted_.size();
    }
    bool ran = false;
    for (std::size_t i = 0; i < count; ++i) {
      Call call;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) break;
        call = std::move(posted_.front());
        posted_.pop_front();
      }
      RunGuarded(call);
      ran = true;
    }
    return ran;
  }

  // Each timer due now fires once per round, earliest first. A repeating
  // timer's next due time counts from its last one, so it keeps its pace.
  bool RunDueTimers() {
    const time_point now = Now();
    std::vector<std::pair<time_point, TimerId>> due;
    for (const auto& [id, timer] : timers_)
      if (timer.due <= now) due.emplace_back(timer.due, id);
    std::sort(due.begin(), due.end());
    bool ran = false;
    for (const auto& [when, id] : due) {
      auto it = timers_.find(id);
      // Stopped, or already fired by a nested pump, since the list was made.
      if (it == timers_.end() || it->second.due > now) continue;
      std::shared_ptr<Call> call = it->second.call;
      // A next due time past the clock's end would wrap round to long ago and
      // fire again at once, round after round; saturated, it would stay due
      // for a clock at its end. Such a timer has fired for the last time.
      Timer& timer = it->second;
      if (timer.repeating && timer.due <= time_point::max() - timer.interval)
        timer.due += timer.interval;
      else
        timers_.erase(it);
      RunGuarded(*call);
      ran = true;
    }
    return ran;
  }

  mutable std::mutex mutex_;  // guards open_, posted_ and the sleep's signal, which other threads reach
  bool open_ = false;
  std::deque<Call> posted_;
  unique_fd postEvent_;  // made by the first PumpUntil that sleeps
  bool pumpAsleep_ = false;

  std::recursive_mutex wakeupMutex_;  // recursive: the hook may start a timer
  Call wakeup_;

  // Apartment thread only.
  std::map<TimerId, Timer> timers_;
  TimerId lastTimerId_ = 0;
  std::map<WatchId, Watch> watches_;
  WatchId lastWatchId_ = 0;
  unique_fd epoll_;  // the watches' set, the ReadyHandle
  Clock* clock_ = nullptr;
};

// Apartments are never freed: another thread may still hold a pointer to post
// to one whose thread has uninitialised or ended, and such a post must be
// dropped, not touch freed memory. There is one per thread that ever used COM.
std::mutex g_apartmentsMutex;
std::vector<ApartmentImpl*>* g_apartments = new std::vector<ApartmentImpl*>;

std::atomic<int> g_openApartments{0};

ApartmentImpl& ThreadApartment() {
  if (!t_thread.apartment) {
    auto apartment = std::make_unique<ApartmentImpl>();
    std::lock_guard lock(g_apartmentsMutex);
    g_apartments->push_back(apartment.get());
    t_thread.apartment = apartment.release();
  }
  return *t_thread.apartment;
}

}  // namespace

Apartment* Apartment::Current() noexcept { return t_thread.initCount > 0 ? t_thread.apartment : nullptr; }

void SetApartmentClock(Clock* clock) noexcept {
  try {
    ThreadApartment().SetClock(clock);
  } catch (...) {
    // Out of memory before the thread's first CoInitialize; that call will fail too.
  }
}

void SetUnhandledErrorHandler(std::function<void(std::exception_ptr)> handler) {
  std::lock_guard lock(g_errorMutex);
  g_errorHandler = std::move(handler);
}

namespace internal {
int OpenApartmentCount() noexcept { return g_openApartments.load(); }
}  // namespace internal

}  // namespace com

HRESULT CoInitialize(void* reserved) {
  if (reserved) return E_INVALIDARG;
  if (com::t_thread.initCount == INT_MAX) return E_UNEXPECTED;
  if (com::t_thread.initCount > 0) {
    ++com::t_thread.initCount;
    return S_FALSE;
  }
  try {
    com::ThreadApartment().Open();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  com::t_thread.initCount = 1;
  ++com::g_openApartments;
  return S_OK;
}

void CoUninitialize() noexcept {
  if (com::t_thread.initCount == 0) return;
  if (--com::t_thread.initCount > 0) return;
  com::t_thread.apartment->Close();
  if (--com::g_openApartments == 0) com::internal::UnloadUnusedModules();
}
