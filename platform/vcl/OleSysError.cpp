// SPDX-License-Identifier: MIT
#include "platform/vcl/OleSysError.h"

// Given only a code, takes the message from com::ErrorMessage and delegates.
EOleSysError::EOleSysError(HRESULT code) : EOleSysError(com::ErrorMessage(code), code) {}

EOleSysError::EOleSysError(const std::string& message, HRESULT code) : EOleError(message, code) {}
