// SPDX-License-Identifier: MIT
#pragma once
// The registry of component classes by which the layout reader creates a
// form's controls from the class names a layout stores.
//
// Each class makes itself known with a static registration object in the
// source file that defines its constructor, named registration (or for its
// class where one file registers several):
//     static const RegisterComponentClass<TQuorvaneSR> registration("TQuorvaneSR");
// A static library drops an object file that nothing references, so a
// library holding such registrations is linked whole.

#include <functional>
#include <string>

#include "platform/vcl/Component.h"

// Creates a component of one class for owner.
using TComponentFactory = std::function<TComponent*(TOwner owner)>;
// Registers (or replaces) the class that the layout names className.
void RegisterComponentFactory(const std::string& className, TComponentFactory factory);
// The factory for className, or nullptr when no such class is known.
TComponentFactory FindComponentFactory(const std::string& className);

template <class T>
TComponentFactory ComponentFactoryOf() {
  return [](TOwner owner) -> TComponent* { return new T(owner); };
}

template <class T>
struct RegisterComponentClass {
  explicit RegisterComponentClass(const std::string& className) {
    RegisterComponentFactory(className, ComponentFactoryOf<T>());
  }
};
