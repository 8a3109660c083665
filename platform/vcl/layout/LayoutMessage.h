// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer: the words of a layout error.

#include <string>
#include <string_view>

namespace vcl {

// "source(line): message", the form in which every layout error is reported.
std::string LayoutMessage(std::string_view source, int line, const std::string& message);

}  // namespace vcl
