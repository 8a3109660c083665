// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the dispatcher that has Qt's event loop serve
// the COM apartment's posted calls, timers and watched files.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/com/UniqueFd.h"

class QEventLoop;

namespace vcl {

// Wakes the loop for the apartment from any thread, and carries the quit.
class LoopDispatcher final : public QObject {
 public:
  static inline const QEvent::Type kWake = static_cast<QEvent::Type>(QEvent::registerEventType());
  static inline const QEvent::Type kQuit = static_cast<QEvent::Type>(QEvent::registerEventType());

  LoopDispatcher();

  ~LoopDispatcher() override;

  // The apartment's watched files wake the loop through its ready handle,
  // once for each readiness: a pump serves the watch and re-arms it.
  // handle -1 stops watching; so must the loop before the handle closes.
  void WatchReady(int handle);

  // Any thread; one wake event waits at a time however often it is called.
  void Wake();
  void PostQuit() { QCoreApplication::postEvent(this, new QEvent(kQuit)); }

  // Runs what the apartment has waiting, then arms the one timer for its
  // next due time (none when no timer is set: the loop then sleeps).
  void Serve();
  // Disarms the timer until the next Serve.
  void Stop();

  QEventLoop* loop = nullptr;

 protected:
  bool event(QEvent* event) override;

 private:
  // Sets the timer to wait; steadyDue is the due time it stands for when
  // that is a time of the steady clock (no test clock), nothing otherwise.
  void Arm(std::chrono::nanoseconds wait, std::optional<std::chrono::steady_clock::time_point> steadyDue);

  std::atomic<bool> wakePending_{false};
  com::unique_fd timerFile_;
  bool timerArmed_ = false;  // a one-shot time is set on timerFile_
  // The steady-clock due time that timerFile_ is armed for, when it is.
  std::optional<std::chrono::steady_clock::time_point> armedDue_;
  std::unique_ptr<QSocketNotifier> due_;
  std::unique_ptr<QSocketNotifier> ready_;
  // Where no timer file can be had.
  QTimer timer_;
};

}  // namespace vcl
