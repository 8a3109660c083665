// SPDX-License-Identifier: MIT
#pragma once
// What a component's constructor is handed: its owner, and whether the
// layout reader is making it.

class TComponent;

// The owner handed to a component's constructor, and whether the layout
// reader is making the component: then it is loading from its constructor
// on, so that what the constructor sets up reaches the widget once, with the
// stored settings, at Loaded. Code that makes a component hands just the
// owner, as do the constructors for the components they make themselves.
class TOwner {
 public:
  TOwner(TComponent* owner) noexcept : owner_(owner) {}  // implicit: every constructor takes an owner
  static TOwner ForLayout(TComponent* owner) noexcept {
    TOwner made(owner);
    made.fromLayout_ = true;
    return made;
  }
  TComponent* Component() const noexcept { return owner_; }
  bool FromLayout() const noexcept { return fromLayout_; }

 private:
  TComponent* owner_;
  bool fromLayout_ = false;
};
