// SPDX-License-Identifier: MIT
#pragma once
// The root of the platform's error classes. Every error that the form layer
// shows is an Exception; ClassName() is what the last-resort box names.

#include <string>

#include "platform/com/HResult.h"

// An Exception is the runtime's HResultError, so that the layer's errors and
// the runtime's have one root and one text: the border of a COM method gives
// back the code of an OLE error, and E_FAIL for one that names none.
class Exception : public com::HResultError {
 public:
  explicit Exception(const std::string& message) : com::HResultError(E_FAIL, message) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
  std::string Message() const { return what(); }

 protected:
  // An error that stands for a failed code.
  Exception(const std::string& message, HRESULT code) : com::HResultError(code, message) {}
};
