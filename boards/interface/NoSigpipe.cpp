// SPDX-License-Identifier: MIT
#include "boards/interface/NoSigpipe.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace quorvane::sr {
namespace {

sigset_t Sigpipe() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool SigpipePending() noexcept {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

NoSigpipe::NoSigpipe() noexcept {
  const sigset_t pipe = Sigpipe();
  // Blocked before the pending check, so a SIGPIPE raised from here on stays pending for this
  // thread instead of being delivered.
  pthread_sigmask(SIG_BLOCK, &pipe, &before_);
  pendingBefore_ = SigpipePending();
}

NoSigpipe::~NoSigpipe() {
  // A SIGPIPE already pending beforehand is left alone: pending instances merge into one, so
  // taking it would swallow the earlier one.
  if (!pendingBefore_ && SigpipePending()) {
    const sigset_t pipe = Sigpipe();
    // Zero timeout: polls, never waits; only EINTR repeats it.
    const timespec now{};
    while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  // Restored last, since unblocking first would deliver the signal just taken.
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace quorvane::sr
