#include "platform/vcl/ClassRegistry.h"

#include <map>
#include <mutex>


namespace {

struct ClassRegistry {
  std::mutex lock;
  std::map<std::string, TComponentFactory> factories;
};

// Built on first use, so registrations from other files' static objects work
// whatever order the program initialises them in.
ClassRegistry& Registry() {
  static ClassRegistry registry;
  return registry;
}

}  // namespace

void RegisterComponentFactory(const std::string& className, TComponentFactory factory) {
  ClassRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  registry.factories[className] = std::move(factory);
}

TComponentFactory FindComponentFactory(const std::string& className) {
  ClassRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  auto found = registry.factories.find(className);
  return found == registry.factories.end() ? nullptr : found->second;
}

