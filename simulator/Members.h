#pragma once
// What the control answers to: every property and method with its DISPID,
// name and declared types. Fixed at compile time; looked up on every Invoke.

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/com/Interfaces.h"

namespace quorvane::sim {

// A method argument that is a SAFEARRAY, given by value or by reference.
inline constexpr VARTYPE kArrayArgument = VT_ARRAY | VT_VARIANT;

struct Member {
  enum class Kind { Property, Method };

  DISPID id;
  std::string_view name;
  Kind kind;
  // Property: its type. Method: its result type (VT_EMPTY for none).
  VARTYPE type;
  // Property: answers no put. Method: unused.
  bool readOnly = false;
  // Property: index of its value in the PropertyTable of its type.
  std::size_t slot = 0;
  // Method: argument types, first argument first.
  std::span<const VARTYPE> args = {};
};

const Member* FindMember(DISPID id) noexcept;
// Case-insensitive, as automation names are.
const Member* FindMember(std::u16string_view name) noexcept;

// Every property, for tests and for the table of values.
std::span<const Member> Properties() noexcept;

inline constexpr std::size_t kIntegerProperties = 21;
inline constexpr std::size_t kTextProperties = 2;

}  // namespace quorvane::sim
