// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: C++ type names as people write them.

#include <string>
#include <typeinfo>

namespace vcl {

// A type's name as written in C++ ("std::runtime_error").
std::string DemangledName(const std::type_info& type);

}  // namespace vcl
