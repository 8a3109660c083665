// SPDX-License-Identifier: MIT
#pragma once
// The form layer's own resources, embedded at build time.

#include <cstddef>
#include <span>

namespace vcl {

// "BBCLOSE": a 36 by 18 bitmap file of 16 colours holding the close glyph,
// the normal 18 by 18 image left of its greyed twin.
std::span<const std::byte> CloseGlyphBitmap() noexcept;

}  // namespace vcl
