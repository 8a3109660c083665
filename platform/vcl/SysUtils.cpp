// SPDX-License-Identifier: MIT
#include "platform/vcl/SysUtils.h"

#include <utility>

// With just a code at hand, the message is what com::ErrorMessage gives for it; the constructor
// below does the rest.
EOleSysError::EOleSysError(HRESULT code) : EOleSysError(com::ErrorMessage(code), code) {}

EOleSysError::EOleSysError(const std::string& message, HRESULT code)
    : EOleError(message), com::HResultError(code, std::string()) {}

EOleException::EOleException(const std::string& message, HRESULT code, std::string source)
    : EOleSysError(message, code), source_(std::move(source)) {}
