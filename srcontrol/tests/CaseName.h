// SPDX-License-Identifier: MIT
#pragma once
// Names of parameterised cases whose rows carry no name of their own, spelled
// from the row's values. A case's name is part of its CTest name, so it must
// be the same in every build, and gtest takes only letters, digits and '_'.

#include <cctype>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvane::sr::testing {

// "-2" as Minus2, "1.5" as 1Point5, "3,5" as 3And5; spaces are dropped and
// any other mark becomes '_'.
inline std::string Spelled(std::string_view text) {
  std::string name;
  for (const char ch : text) {
    if (std::isalnum(static_cast<unsigned char>(ch)))
      name += ch;
    else if (ch == '-')
      name += "Minus";
    else if (ch == '.')
      name += "Point";
    else if (ch == ',')
      name += "And";
    else if (ch != ' ' && ch != '+')
      name += '_';
  }
  return name;
}

template <class Number>
requires std::is_arithmetic_v<Number> std::string Spelled(Number value) {
  if constexpr (std::is_floating_point_v<Number>) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "MinusInfinity";
  }
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return Spelled(out.str());
}

}  // namespace quorvane::sr::testing
