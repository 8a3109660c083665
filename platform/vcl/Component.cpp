// SPDX-License-Identifier: MIT
#include "platform/vcl/Component.h"

#include <algorithm>
#include <utility>

#include "platform/vcl/PropertyTable.h"

TComponent::TComponent(TOwner AOwner) : owner_(AOwner.Component()), loading_(AOwner.FromLayout()) {
  if (owner_) owner_->components_.push_back(this);
}

// Owned components go first, while this one is still in its owner's list. Leaving that list
// afterwards keeps the owner from deleting it again.
TComponent::~TComponent() {
  DestroyComponents();
  if (owner_) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

const TPropertyTable& TComponent::ClassProperties() {
  // The root of the property tables: no parent and no entries.
  static const TPropertyTable table(nullptr, {});
  return table;
}

const TPropertyTable& TComponent::Properties() const { return ClassProperties(); }

// Deletes the newest component first.
void TComponent::DestroyComponents() noexcept {
  // Each component removes itself from the list as it goes.
  while (!components_.empty()) delete components_.back();
}
