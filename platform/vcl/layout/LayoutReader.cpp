// SPDX-License-Identifier: MIT
#include "platform/vcl/layout/LayoutReader.h"

#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/Form.h"
#include "platform/vcl/PropertyTable.h"
#include "platform/vcl/layout/LayoutMessage.h"

namespace vcl {

// Builds the form from the parsed tree, depth first: each component is created, named, bound to
// its field, given its parent and its properties, and only then are its children read. Loaded is
// called once the whole tree stands, in order of creation and for the form last, so a component
// can rely on the others being there.
void LayoutReader::Read(const LayoutObject& root) {
  const std::string formClass = form_.ClassName();
  if (root.className != formClass) Fail(root.line, "Expected class " + formClass + ", found " + root.className);
  form_.SetName(root.name);
  form_.BeginLoading();
  ReadProperties(form_, root);
  for (const LayoutObject& child : root.children) ReadChild(child, &form_);
  for (TComponent* component : created_) component->Loaded();
  form_.Loaded();
}

void LayoutReader::Fail(int line, const std::string& message) const {
  throw EReadError(LayoutMessage(source_, line, message));
}

void LayoutReader::ReadChild(const LayoutObject& object, TWinControl* parent) {
  TComponentFactory factory = FindComponentFactory(object.className);
  if (!factory) Fail(object.line, "Unknown class " + object.className);
  auto field = form_.fields_.find(object.name);
  // Checked before the factory runs, so an unknown name creates nothing.
  if (field == form_.fields_.end()) Fail(object.line, "Unknown field " + object.name);
  // An error raised by the constructor (an object that cannot be created)
  // passes as it is; the form discards what was made so far.
  TComponent* component = factory(TOwner::ForLayout(&form_));
  component->SetName(object.name);
  created_.push_back(component);
  // The field's function returns false when it does not accept the component.
  if (!field->second(component)) Fail(object.line, "Field " + object.name + " is not a " + object.className);
  auto* control = dynamic_cast<TControl*>(component);
  // The parent is set before the properties are read. Components that are not controls get none.
  if (control) control->SetParent(parent);
  ReadProperties(*component, object);
  // Only an object with children has to be a TWinControl.
  if (object.children.empty()) return;
  auto* container = dynamic_cast<TWinControl*>(component);
  if (!container) Fail(object.children.front().line, object.name + " cannot hold controls");
  for (const LayoutObject& child : object.children) ReadChild(child, container);
}

void LayoutReader::ReadProperties(TComponent& component, const LayoutObject& object) {
  for (const LayoutProperty& property : object.properties) {
    try {
      const TPropertyTable::Property* known = component.Properties().Find(property.name);
      // Thrown without a position; the catch below adds source, line and property, as it does for
      // errors from the setters.
      if (!known) throw EReadError("Unknown property");
      // bind comes first where a property has it, as it also needs the form's methods_.
      if (known->bind)
        known->bind(component, property.value, form_.methods_);
      else
        known->set(component, property.value);
    } catch (const EReadError& error) {
      Fail(property.line, object.name + "." + property.name + ": " + error.what());
    }
  }
}

}  // namespace vcl
