// SPDX-License-Identifier: MIT
#pragma once
// What the control answers to: every property and method with its DISPID,
// name and declared types, and what the control adds to them. Fixed at
// compile time; looked up on every Invoke.

#include <cstddef>
#include <span>
#include <string_view>

#include "control/QuorvaneSRIds.h"
#include "platform/com/Interfaces.h"

namespace quorvane::sr {

// A method argument that is a SAFEARRAY, given by value or by reference.
inline constexpr VARTYPE kArrayArgument = VT_ARRAY | VT_VARIANT;

// A member of the control's dispatch interface with what the control needs
// beyond its declared type.
struct Member {
  DISPID id = 0;
  std::string_view name;
  MemberKind kind = MemberKind::Property;
  // Property: its type. Method: its result type (VT_EMPTY for none).
  VARTYPE type = VT_EMPTY;
  // Property: answers no put.
  bool readOnly = false;
  // Property: index of its value among the values of its kind in PropertyValues.
  std::size_t slot = 0;
  // Method: argument types, first argument first.
  std::span<const VARTYPE> args;
};

const Member* FindMember(DISPID id) noexcept;
// Case-insensitive, as automation names are.
const Member* FindMember(std::u16string_view name) noexcept;

inline constexpr std::size_t kIntegerProperties = 21;
inline constexpr std::size_t kTextProperties = 2;

}  // namespace quorvane::sr
