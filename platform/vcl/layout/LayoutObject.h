// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer: a stored layout as parsed, a tree of objects and
// their properties, each with the line it starts on. The tree is plain data;
// the reader makes the form's controls from it.

#include <string>
#include <vector>

#include "platform/vcl/layout/LayoutValue.h"

namespace vcl {

struct LayoutProperty {
  std::string name;  // dotted as stored: "Font.Name"
  TLayoutValue value;
  int line;
};

struct LayoutObject {
  std::string name;
  std::string className;
  int line = 0;
  std::vector<LayoutProperty> properties;
  std::vector<LayoutObject> children;
};

}  // namespace vcl
