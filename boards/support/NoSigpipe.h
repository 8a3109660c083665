// SPDX-License-Identifier: MIT
#pragma once
// Keeps SIGPIPE from ending the process while a framework writes to a
// connection its peer has closed (libiio's network backend writes to iiod
// with plain send()): the signal is blocked on the calling thread for the
// scope, and one raised meanwhile is taken and dropped when it ends, so the
// write fails with EPIPE as any error does. The control is a module loaded
// into other people's programs: it changes no process-wide disposition.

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
};

}  // namespace quorvane::sr
