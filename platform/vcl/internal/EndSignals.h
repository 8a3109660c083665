#pragma once
// Inside the form layer only: the signals that end the program, SIGTERM,
// SIGINT and SIGHUP, heard on the UI thread.

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <functional>
#include <memory>

namespace vcl {

// SIGTERM, SIGINT and SIGHUP, turned into a call of end on the UI thread,
// from whichever event loop runs then, a modal one's included. The
// dispositions found are put back when this goes. Only one listens at a
// time; where no pipe can be had, the signals keep their dispositions.
class EndSignals {
 public:
  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

  explicit EndSignals(std::function<void()> end);

  ~EndSignals();

  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  void Heard();

  std::function<void()> end_;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  std::array<struct sigaction, kSignals.size()> previous_{};
  std::array<bool, kSignals.size()> installed_{};
  bool heard_ = false;
};

}  // namespace vcl
