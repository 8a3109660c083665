// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the signals that end the program, SIGTERM,
// SIGINT and SIGHUP, heard on the UI thread.

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <functional>
#include <memory>

#include "platform/com/UniqueFd.h"

namespace vcl {

// SIGTERM, SIGINT and SIGHUP, turned into a call of end on the UI thread.
// Made before anything that takes time, so that a signal in the first
// moments of a start is not the default death: what arrives before Listen
// waits for it. A signal that was ignored when the program started (nohup,
// a background job) stays ignored. Only one listens at a time; where no pipe
// can be had, the signals keep their dispositions.
//
// The handler stays installed when this goes, doing nothing from then on,
// so that a signal while the program ends cannot change its exit code; a
// handler of the program's own that was there before is put back instead.
class EndSignals {
 public:
  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

  explicit EndSignals(std::function<void()> end);
  ~EndSignals();

  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // From now on, the signals reach end from whichever event loop runs, a
  // modal one's included. Needs Qt's application.
  void Listen();
  // Calls end now if a signal came and was not yet heard; whether one came.
  bool Poll();

 private:
  void Heard();

  std::function<void()> end_;
  // The pipe the handler writes a byte to for each signal, and its read end.
  com::unique_fd readEnd_;
  com::unique_fd writeEnd_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::array<struct sigaction, kSignals.size()> previous_{};
  std::array<bool, kSignals.size()> installed_{};
  bool heard_ = false;
};

}  // namespace vcl
