// SPDX-License-Identifier: MIT
#pragma once
// The error raised for a stored layout that cannot be read.

#include "platform/vcl/Exception.h"

// The reader's messages name the source and line:
// "MainForm.dfm(12): Expected '='".
class EReadError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EReadError"; }
};
