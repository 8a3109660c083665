// SPDX-License-Identifier: MIT
#pragma once
// A failed HRESULT as the form layer raises it.

#include <string>

#include "platform/com/HResult.h"
#include "platform/vcl/OleError.h"

// A failed HRESULT; the message is com::ErrorMessage's for it unless the
// raiser words it. It is the runtime's HResultError too, so that the border
// of a COM method gives back its code and com::ThrowIfFailed can raise it.
class EOleSysError : public EOleError, public com::HResultError {
 public:
  explicit EOleSysError(HRESULT code);
  EOleSysError(const std::string& message, HRESULT code);
  // The text is held once, by EOleError; what() is shared through the
  // virtual std::exception base, so an HResultError reference answers it too.
  const char* what() const noexcept override { return EOleError::what(); }
  const char* ClassName() const noexcept override { return "EOleSysError"; }
  HRESULT ErrorCode() const noexcept { return code(); }
};
