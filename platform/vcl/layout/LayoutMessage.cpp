// SPDX-License-Identifier: MIT
#include "platform/vcl/layout/LayoutMessage.h"

namespace vcl {

// Joins the parts: "main", 12 and "Expected '='" become "main(12): Expected '='".
std::string LayoutMessage(std::string_view source, int line, const std::string& message) {
  return std::string(source) + "(" + std::to_string(line) + "): " + message;
}

}  // namespace vcl
