// SPDX-License-Identifier: MIT
#include "platform/vcl/OleException.h"

#include <utility>

// The base keeps message and code; only the source is stored here.
EOleException::EOleException(const std::string& message, HRESULT code, std::string source)
    : EOleSysError(message, code), source_(std::move(source)) {}
