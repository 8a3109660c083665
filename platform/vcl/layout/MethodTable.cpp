// SPDX-License-Identifier: MIT
#include "platform/vcl/layout/MethodTable.h"

// Looks a published method up by its exact name; an unknown one throws EReadError.
const std::any& TMethodTable::Find(const std::string& name) const {
  if (auto found = methods_.find(name); found != methods_.end()) return found->second;
  throw EReadError("Method '" + name + "' not found");
}
