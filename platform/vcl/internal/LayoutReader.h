// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: a parsed layout turned into a form's settings
// and its controls.

#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/internal/LayoutParser.h"

class TComponent;
class TForm;
class TWinControl;

// Gives the form its own settings, then makes each control in stored order,
// by its class name, and gives it its settings, its field and its events.
// The form is TForm's friend: the reader fills its published fields.
class TLayoutReader {
 public:
  TLayoutReader(TForm& form, std::string_view source) : form_(form), source_(source) {}

  // Throws EReadError naming the line; passes on any error raised while a
  // control is created. Takes the parsed tree: its values are given the
  // form's methods in place.
  void Read(vcl::LayoutObject&& root);

 private:
  [[noreturn]] void Fail(int line, const std::string& message) const;
  void ReadChild(vcl::LayoutObject& object, TWinControl* parent);
  void ReadProperties(TComponent& component, vcl::LayoutObject& object);

  TForm& form_;
  std::string_view source_;
  std::vector<TComponent*> created_;
};
