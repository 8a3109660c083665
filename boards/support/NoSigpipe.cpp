// SPDX-License-Identifier: MIT
#include "boards/support/NoSigpipe.h"

#include <pthread.h>

#include <ctime>

namespace quorvane::sr {
namespace {

sigset_t Sigpipe() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

NoSigpipe::NoSigpipe() noexcept {
  const sigset_t pipe = Sigpipe();
  pthread_sigmask(SIG_BLOCK, &pipe, &before_);
}

NoSigpipe::~NoSigpipe() {
  // Blocked already before this scope: whatever is pending is someone else's.
  if (!sigismember(&before_, SIGPIPE)) {
    const sigset_t pipe = Sigpipe();
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      const timespec now{};
      (void)sigtimedwait(&pipe, nullptr, &now);
    }
  }
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace quorvane::sr
