// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/LoopDispatcher.h"

#include <QEventLoop>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/com/Apartment.h"
#include "platform/vcl/internal/HandlerGuard.h"

namespace vcl {

LoopDispatcher::LoopDispatcher() {
  // The apartment's timers wake the loop through a timer file, to the
  // microsecond: Qt's timers count whole milliseconds, and a wait rounded up
  // to them fires a 10 ms timer up to 2 ms late.
  timerFile_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (timerFile_) {
    due_ = std::make_unique<QSocketNotifier>(timerFile_.get(), QSocketNotifier::Read);
    connect(due_.get(), &QSocketNotifier::activated, this, [this] {
      std::uint64_t expirations = 0;
      (void)!::read(timerFile_.get(), &expirations, sizeof expirations);
      // A one-shot time disarms itself when it expires.
      timerArmed_ = false;
      armedDue_.reset();
      Serve();
    });
  }
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { Serve(); });
}

LoopDispatcher::~LoopDispatcher() {
  // The notifiers go first: the timer file closes after them.
  ready_.reset();
  due_.reset();
}

void LoopDispatcher::WatchReady(int handle) {
  ready_.reset();
  if (handle < 0) return;
  ready_ = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Read);
  connect(ready_.get(), &QSocketNotifier::activated, this, [this] { Serve(); });
}

void LoopDispatcher::Wake() {
  if (!wakePending_.exchange(true)) QCoreApplication::postEvent(this, new QEvent(kWake));
}

void LoopDispatcher::Serve() {
  com::Apartment* apartment = com::Apartment::Current();
  if (!apartment) {
    Stop();
    return;
  }
  // Errors of the calls go to the unhandled-error handler; nothing may
  // reach Qt's frames even so.
  GuardQtBorder([apartment] { apartment->RunPending(); });
  const auto due = apartment->NextDue();
  if (!due) {
    Stop();
    return;
  }
  // On the steady clock the timer file (CLOCK_MONOTONIC, the same clock)
  // already expires at an unchanged due time: a loop woken for a watched
  // file or a post comes here at every wakeup, and setting the same time
  // again is a system call for nothing. A test clock moves apart from the
  // system's, so there the wait is taken afresh each time.
  const bool steady = !apartment->HasTestClock();
  if (steady && timerArmed_ && armedDue_ == *due) return;
  Arm(std::chrono::duration_cast<std::chrono::nanoseconds>(*due - apartment->Now()), steady ? due : std::nullopt);
}

void LoopDispatcher::Stop() {
  // Only what is armed: a loop woken for a watched file comes here at
  // every wakeup, and a system call is not free on every kernel.
  if (timerFile_ && std::exchange(timerArmed_, false)) {
    const itimerspec disarmed{};
    timerfd_settime(timerFile_.get(), 0, &disarmed, nullptr);
  }
  armedDue_.reset();
  timer_.stop();
}

bool LoopDispatcher::event(QEvent* event) {
  if (event->type() == kWake) {
    // Cleared first: a post during Serve wakes the loop again.
    wakePending_ = false;
    Serve();
    return true;
  }
  if (event->type() == kQuit) {
    if (loop) loop->exit(0);
    return true;
  }
  return QObject::event(event);
}

void LoopDispatcher::Arm(std::chrono::nanoseconds wait,
                         std::optional<std::chrono::steady_clock::time_point> steadyDue) {
  using namespace std::chrono;
  if (timerFile_) {
    // A zero time would disarm it: what is due now fires at once.
    const auto ns = std::max<long long>(wait.count(), 1);
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    at.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (timerfd_settime(timerFile_.get(), 0, &at, nullptr) == 0) {
      timerArmed_ = true;
      armedDue_ = steadyDue;
      return;
    }
  }
  armedDue_.reset();
  const auto ms = ceil<milliseconds>(wait).count();
  timer_.start(static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max())));
}

}  // namespace vcl
