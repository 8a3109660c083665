// SPDX-License-Identifier: MIT
#pragma once
// A failed HRESULT raised as the form layer's error.

#include "platform/com/HResult.h"
#include "platform/vcl/OleSysError.h"

// Raises EOleSysError for a failed HRESULT (the platform's OleCheck), by the
// runtime's ThrowIfFailed.
inline void OleCheck(HRESULT hr) { com::ThrowIfFailed<EOleSysError>(hr); }
