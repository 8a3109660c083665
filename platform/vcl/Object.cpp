// SPDX-License-Identifier: MIT
#include "platform/vcl/Object.h"

#include <typeinfo>

#include "platform/vcl/internal/Demangle.h"

std::string TObject::ClassName() const {
  std::string name = vcl::DemangledName(typeid(*this));
  // Keep the class's own name: namespaces, anonymous ones included, are not
  // part of what a layout spells.
  if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}
