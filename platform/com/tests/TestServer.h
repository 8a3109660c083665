// SPDX-License-Identifier: MIT
#pragma once
// The class that the test server module serves.

#include "platform/com/Guid.h"

namespace comtest {

inline constexpr CLSID kTestServerClass{0x7E57C1A5, 0x0001, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

}  // namespace comtest
