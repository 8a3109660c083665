// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/EndSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/vcl/internal/HandlerGuard.h"

namespace vcl {
namespace {

// The write end of the pipe that the ending signals' handler writes to; -1
// while no application listens, when the handler does nothing.
std::atomic<int> endSignalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");

extern "C" void NoteEndSignal(int) {
  // Async-signal-safe: one byte, errno as it was. A full pipe already holds
  // a byte that the loop has yet to read.
  const int saved = errno;
  const int fd = endSignalPipe.load(std::memory_order_relaxed);
  const char byte = 1;
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

bool IsDefault(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

}  // namespace

EndSignals::EndSignals(std::function<void()> end) : end_(std::move(end)) {
  if (endSignalPipe.load() >= 0) return;
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
  readEnd_.reset(ends[0]);
  writeEnd_.reset(ends[1]);
  endSignalPipe = writeEnd_.get();
  struct sigaction action {};
  action.sa_handler = &NoteEndSignal;
  sigemptyset(&action.sa_mask);
  // Calls the signal lands in go on, rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (sigaction(kSignals[i], nullptr, &previous_[i]) != 0) continue;
    // Whoever started the program asked for it to outlive this signal.
    if (!(previous_[i].sa_flags & SA_SIGINFO) && previous_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

EndSignals::~EndSignals() {
  if (!writeEnd_) return;
  endSignalPipe = -1;
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    if (installed_[i] && !IsDefault(previous_[i])) sigaction(kSignals[i], &previous_[i], nullptr);
  // The notifier goes before the pipe it watches closes.
  notifier_.reset();
}

void EndSignals::Listen() {
  if (!readEnd_ || notifier_) return;
  notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Heard(); });
}

bool EndSignals::Poll() {
  if (!readEnd_) return false;
  char byte;
  if (::read(readEnd_.get(), &byte, 1) != 1) return heard_;
  Heard();
  return true;
}

void EndSignals::Heard() {
  char bytes[16];
  while (::read(readEnd_.get(), bytes, sizeof bytes) > 0) {
  }
  // The first ends the program; the rest find it ending.
  if (std::exchange(heard_, true)) return;
  GuardQtBorder([this] { end_(); });
}

}  // namespace vcl
