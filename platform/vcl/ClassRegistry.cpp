#include "platform/vcl/ClassRegistry.h"

#include <map>
#include <mutex>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/StdCtrls.h"

namespace {

struct ClassRegistry {
  std::mutex lock;
  // The form layer's own controls need no registration.
  std::map<std::string, TComponentFactory> factories{
      {"TLabel", ComponentFactoryOf<TLabel>()},     {"TButton", ComponentFactoryOf<TButton>()},
      {"TBitBtn", ComponentFactoryOf<TBitBtn>()},   {"TListBox", ComponentFactoryOf<TListBox>()},
      {"TComboBox", ComponentFactoryOf<TComboBox>()},
  };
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

