// SPDX-License-Identifier: MIT
#pragma once
// The owner of a file descriptor, as the COM values have theirs (WIL's
// unique_hfile, Chromium's base::ScopedFD): it closes the descriptor it
// holds when it goes or takes another, and moves but never copies.

#include <unistd.h>

#include <utility>

namespace com {

class unique_fd {
 public:
  unique_fd() noexcept = default;
  // Takes fd; -1 is none.
  explicit unique_fd(int fd) noexcept : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~unique_fd() { reset(); }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the caller owns it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, then holds fd. Nothing is left to tell of a
  // close that fails: the descriptor is gone either way.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace com
