// SPDX-License-Identifier: MIT
#pragma once
// An object's own error, reported through its dispatch interface.

#include <string>

#include "platform/vcl/OleSysError.h"

// DISP_E_EXCEPTION from Invoke: the message is the EXCEPINFO's description.
class EOleException : public EOleSysError {
 public:
  EOleException(const std::string& message, HRESULT code, std::string source);
  const char* ClassName() const noexcept override { return "EOleException"; }
  const std::string& Source() const noexcept { return source_; }

 private:
  std::string source_;
};
