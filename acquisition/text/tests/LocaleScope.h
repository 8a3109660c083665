// SPDX-License-Identifier: MIT
#pragma once
// Runs a test under a named locale: the C library's and the C++ global one,
// restored to "C" afterwards. The comma locale is built once into the build
// tree when the system lacks it, since test machines often have only "C".

#include <string>

namespace testing_locale {

inline constexpr const char* kComma = "de_DE.UTF-8";

// Makes name the process's locale; false when it cannot be had.
bool Use(const std::string& name);
// Back to "C".
void Reset();

}  // namespace testing_locale
