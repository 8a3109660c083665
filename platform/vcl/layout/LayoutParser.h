// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer: the stored layout's text read into a tree of
// objects and their properties (LayoutObject.h).

#include <string_view>

#include "platform/vcl/layout/LayoutObject.h"

namespace vcl {

// Parses one top-level object; throws EReadError naming source and line.
LayoutObject ParseLayout(std::string_view text, std::string_view source);

}  // namespace vcl
