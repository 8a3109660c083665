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
// while no application listens.
std::atomic<int> endSignalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");

extern "C" void NoteEndSignal(int) {
  // Async-signal-safe: one byte, errno as it was. A full pipe already holds
  // a byte that the loop has yet to read.
  const int saved = errno;
  const char byte = 1;
  (void)!::write(endSignalPipe.load(std::memory_order_relaxed), &byte, 1);
  errno = saved;
}

}  // namespace

EndSignals::EndSignals(std::function<void()> end) : end_(std::move(end)) {
  if (endSignalPipe.load() >= 0) return;
  if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Heard(); });
  endSignalPipe = pipe_[1];
  struct sigaction action {};
  action.sa_handler = &NoteEndSignal;
  sigemptyset(&action.sa_mask);
  // Calls the signal lands in go on, rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) installed_[i] = sigaction(kSignals[i], &action, &previous_[i]) == 0;
}

EndSignals::~EndSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
  if (pipe_[1] < 0) return;
  endSignalPipe = -1;
  notifier_.reset();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void EndSignals::Heard() {
  char bytes[16];
  while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
  }
  // The first ends the program; the rest find it ending.
  if (std::exchange(heard_, true)) return;
  Guarded([this] { end_(); });
}

}  // namespace vcl
