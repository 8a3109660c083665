// SPDX-License-Identifier: MIT
#include "platform/vcl/ClassRegistry.h"

#include <map>
#include <utility>

namespace {

// No lock: classes register from static initialisers, before main and on
// one thread, and the reader looks them up on the windows' thread after.
using ClassRegistry = std::map<std::string, TComponentFactory>;

// Built on first use, so registrations from other files' static objects work
// whatever order the program initialises them in.
ClassRegistry& Registry() {
  static ClassRegistry registry;
  return registry;
}

}  // namespace

void RegisterComponentFactory(const std::string& className, TComponentFactory factory) {
  Registry()[className] = std::move(factory);
}

TComponentFactory FindComponentFactory(const std::string& className) {
  const ClassRegistry& registry = Registry();
  auto found = registry.find(className);
  return found == registry.end() ? nullptr : found->second;
}
