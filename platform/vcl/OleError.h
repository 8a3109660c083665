// SPDX-License-Identifier: MIT
#pragma once
// The errors of the object layer.

#include "platform/vcl/Exception.h"

class EOleError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EOleError"; }
};
