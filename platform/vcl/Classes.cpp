// SPDX-License-Identifier: MIT
#include "platform/vcl/Classes.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "platform/vcl/PropertyTable.h"
#include "platform/vcl/internal/Demangle.h"

std::string TObject::ClassName() const {
  std::string name = vcl::DemangledName(typeid(*this));
  // Keep the class's own name: namespaces, anonymous ones included, are not
  // part of what a layout spells.
  if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

TComponent::TComponent(TOwner AOwner) : owner_(AOwner.Component()), loading_(AOwner.FromLayout()) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

const TPropertyTable& TComponent::ClassProperties() {
  static const TPropertyTable table(nullptr, {});
  return table;
}

const TPropertyTable& TComponent::Properties() const { return ClassProperties(); }

void TComponent::DestroyComponents() noexcept {
  // Each component removes itself from the list as it goes.
  while (!components_.empty()) delete components_.back();
}
