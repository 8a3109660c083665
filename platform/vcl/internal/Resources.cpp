// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/Resources.h"

// Defined by the source that the build embeds from resources/bbclose.bmp.
extern const char vcl_bbclose_bmp[];
extern const std::size_t vcl_bbclose_bmp_size;

namespace vcl {

std::span<const std::byte> CloseGlyphBitmap() noexcept {
  return {reinterpret_cast<const std::byte*>(vcl_bbclose_bmp), vcl_bbclose_bmp_size};
}

}  // namespace vcl
