// SPDX-License-Identifier: MIT
#pragma once
// The stored properties a component class reads from a layout. Each class
// lists its own in one table beside its constructor: the name as stored, the
// kind of value it takes and the setter it goes to. The layout reader looks
// a name up in the table of the component's class, then in its base's, and
// so on up to TComponent's, which is empty.
//
// A class of another layer does the same:
//     const TPropertyTable& TQuorvaneSR::ClassProperties() {
//       using P = TPropertiesOf<TQuorvaneSR>;
//       static const TPropertyTable table(&TOleControl::ClassProperties(),
//                                         {P::Event("OnBufferFilled", &TQuorvaneSR::OnBufferFilled)});
//       return table;
//     }
// with Properties() overridden to return it.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vcl/layout/LayoutValue.h"
#include "platform/vcl/layout/MethodTable.h"

class TComponent;
class TStrings;

// Clears items, then adds texts in order.
void ReplaceStrings(TStrings& items, const std::vector<std::string>& texts);

class TPropertyTable {
 public:
  // Reads value into component, which is of the table's class or derived
  // from it. A value of the wrong kind throws EReadError.
  using Setter = std::function<void(TComponent& component, const TLayoutValue& value)>;
  // Binds an event of component to the method of the form that value names.
  using Binder = std::function<void(TComponent& component, const TLayoutValue& value, const TMethodTable& methods)>;
  // A value's property has a setter, an event a binder.
  struct Property {
    std::string name;  // as stored, dotted: "Font.Name"
    Setter set;
    Binder bind;
  };

  // base: the table of the class's base, nullptr for TComponent's.
  TPropertyTable(const TPropertyTable* base, std::initializer_list<Property> properties);

  // The property of that name, this class's own first, then its bases';
  // nullptr when no class in the line has it.
  const Property* Find(std::string_view name) const;

 private:
  const TPropertyTable* base_;
  std::vector<Property> properties_;
};

// The entries of class C's table, one builder for each kind of value; each
// reads the value as that kind and hands it to C's setter.
template <class C>
struct TPropertiesOf {
  using Property = TPropertyTable::Property;

  // An integer that fits an int.
  static Property Integer(std::string name, void (C::*set)(int)) {
    return {std::move(name), [set](TComponent& c, const TLayoutValue& v) { (Self(c).*set)(v.AsInt()); }, nullptr};
  }
  // True or False.
  static Property Boolean(std::string name, void (C::*set)(bool)) {
    return {std::move(name), [set](TComponent& c, const TLayoutValue& v) { (Self(c).*set)(v.AsBoolean()); }, nullptr};
  }
  static Property String(std::string name, void (C::*set)(const std::string&)) {
    return {std::move(name), [set](TComponent& c, const TLayoutValue& v) { (Self(c).*set)(v.AsString()); }, nullptr};
  }
  static Property Binary(std::string name, void (C::*set)(const std::vector<std::byte>&)) {
    return {std::move(name), [set](TComponent& c, const TLayoutValue& v) { (Self(c).*set)(v.AsBinary()); }, nullptr};
  }
  // A list of strings that replaces the items: Items.Strings = ( 'a' 'b' ).
  static Property Strings(std::string name, TStrings* (C::*items)()) {
    return {std::move(name),
            [items](TComponent& c, const TLayoutValue& v) { ReplaceStrings(*(Self(c).*items)(), v.AsStrings()); },
            nullptr};
  }
  // One identifier of names, each standing for a value of E; any other
  // identifier is an invalid value.
  template <class E>
  static Property Enum(std::string name, void (C::*set)(E), std::vector<std::pair<std::string, E>> names) {
    return {std::move(name),
            [set, names = std::move(names)](TComponent& c, const TLayoutValue& v) {
              const std::string& identifier = v.AsIdentifier();
              for (const auto& [text, value] : names)
                if (text == identifier) return (Self(c).*set)(value);
              throw EReadError("Invalid property value");
            },
            nullptr};
  }
  // An event bound to a published method of the form, of the event's own
  // handler type.
  template <class Handler>
  static Property Event(std::string name, Handler C::*event) {
    return {std::move(name), nullptr, [event](TComponent& c, const TLayoutValue& v, const TMethodTable& methods) {
              Self(c).*event = methods.Bind<Handler>(v);
            }};
  }
  // A value that the class reads itself.
  static Property Custom(std::string name, std::function<void(C&, const TLayoutValue&)> read) {
    return {std::move(name), [read = std::move(read)](TComponent& c, const TLayoutValue& v) { read(Self(c), v); },
            nullptr};
  }

 private:
  static C& Self(TComponent& component) { return static_cast<C&>(component); }
};
