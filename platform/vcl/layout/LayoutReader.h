// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer: a parsed layout turned into a form's settings and
// its controls.

#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/layout/LayoutObject.h"

class TComponent;
class TForm;
class TWinControl;

namespace vcl {

// Gives the form its own settings, then makes each control in stored order,
// by its class name, and gives it its settings, its field and its events.
// A value goes to its property's setter; an event's value is bound to one
// of the form's published methods. The reader is TForm's friend: it fills
// the form's published fields and looks up its methods.
class LayoutReader {
 public:
  LayoutReader(TForm& form, std::string_view source) : form_(form), source_(source) {}

  // Throws EReadError naming the line; passes on any error raised while a
  // control is created.
  void Read(const LayoutObject& root);

 private:
  [[noreturn]] void Fail(int line, const std::string& message) const;
  void ReadChild(const LayoutObject& object, TWinControl* parent);
  void ReadProperties(TComponent& component, const LayoutObject& object);

  TForm& form_;
  std::string_view source_;
  std::vector<TComponent*> created_;
};

}  // namespace vcl
