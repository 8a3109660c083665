#include "platform/vcl/Classes.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>
#include <utility>

#include "platform/vcl/Layout.h"
#include "platform/vcl/QtBridge.h"

std::string vcl::DemangledName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

std::string TObject::ClassName() const {
  std::string name = vcl::DemangledName(typeid(*this));
  // Keep the class's own name: namespaces, anonymous ones included, are not
  // part of what a layout spells.
  if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

bool TComponent::creatingFromLayout = false;

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner), loading_(std::exchange(creatingFromLayout, false)) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

bool TComponent::ReadProperty(const std::string&, const TLayoutValue&) { return false; }

void TComponent::DestroyComponents() noexcept {
  // Each component removes itself from the list as it goes.
  while (!components_.empty()) delete components_.back();
}
