// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the error of a window asked for without a
// windowing system.

#include "platform/vcl/Exception.h"

namespace vcl {

// The error of a window asked for without a windowing system. The
// last-resort handler writes it as DisplayFailureLine does.
class ENoDisplay : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ENoDisplay"; }
};

}  // namespace vcl
