// SPDX-License-Identifier: MIT
#include "platform/vcl/PropertyTable.h"

#include "platform/vcl/Component.h"
#include "platform/vcl/Strings.h"

// Looks up stored properties through a chain of class tables, and refills string lists. The base
// table is held by pointer, so it must outlive this one.
TPropertyTable::TPropertyTable(const TPropertyTable* base, std::initializer_list<Property> properties)
    : base_(base), properties_(properties) {}

// The nearest table wins, so a class's entry hides its base's of the same name.
const TPropertyTable::Property* TPropertyTable::Find(std::string_view name) const {
  for (const TPropertyTable* table = this; table; table = table->base_)
    for (const Property& property : table->properties_)
      if (property.name == name) return &property;
  return nullptr;
}

void ReplaceStrings(TStrings& items, const std::vector<std::string>& texts) {
  items.Clear();
  for (const std::string& text : texts) items.Add(text);
}
