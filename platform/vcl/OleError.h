// SPDX-License-Identifier: MIT
#pragma once
// The root of the errors that the hosted objects and the runtime under them
// raise.

#include "platform/vcl/Exception.h"

class EOleError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EOleError"; }
};
