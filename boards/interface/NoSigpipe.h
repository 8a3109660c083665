// SPDX-License-Identifier: MIT
#pragma once
// Keeps SIGPIPE from ending the process while this module writes to a pipe
// or a connection whose reader has gone (the request trace on a pipe;
// libiio's network backend, which writes to iiod with plain send()): the
// signal is blocked on the calling thread for the scope, and one raised
// meanwhile is taken when the scope ends, so the write fails with EPIPE as
// any error does. One that was pending already stays the host's to receive.
// The control is a module loaded into other people's programs: it changes
// no process-wide disposition, which the host's own writes and its children
// would inherit.

#include <signal.h>

namespace quorvane::sr {

class NoSigpipe {
 public:
  NoSigpipe() noexcept;
  ~NoSigpipe();
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t before_;
  bool pendingBefore_ = false;
};

}  // namespace quorvane::sr
