// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer: the stored layout's text read into a tree of
// objects and their properties, each with the line it starts on.

#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/LayoutValue.h"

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

// "source(line): message", the form in which every layout error is reported.
std::string LayoutMessage(std::string_view source, int line, const std::string& message);

// Parses one top-level object; throws EReadError naming source and line.
LayoutObject ParseLayout(std::string_view text, std::string_view source);

}  // namespace vcl
