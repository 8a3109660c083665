// SPDX-License-Identifier: MIT
#pragma once
// A failed HRESULT as the form layer raises it.

#include <string>

#include "platform/vcl/OleError.h"

// A failed HRESULT; the message is com::ErrorMessage's for it unless the
// raiser words it. Through its root it is the runtime's HResultError, so that
// the border of a COM method gives back its code and com::ThrowIfFailed can
// raise it.
class EOleSysError : public EOleError {
 public:
  explicit EOleSysError(HRESULT code);
  EOleSysError(const std::string& message, HRESULT code);
  const char* ClassName() const noexcept override { return "EOleSysError"; }
  HRESULT ErrorCode() const noexcept { return code(); }
};
