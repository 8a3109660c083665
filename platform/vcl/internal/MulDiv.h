// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the rounding of form scaling.

#include <cstdint>

namespace vcl {

// value * M / D rounded to nearest, halves away from zero, as form scaling rounds.
inline int MulDiv(int value, int M, int D) {
  const std::int64_t product = static_cast<std::int64_t>(value) * M;
  const std::int64_t half = D / 2;
  return static_cast<int>(product >= 0 ? (product + half) / D : (product - half) / D);
}

}  // namespace vcl
