// SPDX-License-Identifier: MIT
#pragma once
// The control's stored state, as a host keeps it in a form's layout: 17
// bytes, little-endian.
//
//   offset size  field    stored by the designer
//   0      2     version  0 (the only one this control reads)
//   2      2     fields   4 (the fields that follow)
//   4      4     width    741 (the design-time extent, 0.01 mm)
//   8      4     height   741
//   12     4     flags    0x40 (bit 6: invisible at run time)
//   16     1     enabled  1
//
// No property depends on it: the control keeps the block only to save it
// again, byte for byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/com/HResult.h"

namespace quorvane::sr {

struct StateBlock {
  static constexpr std::size_t kSize = 17;
  static constexpr std::uint16_t kVersion = 0;
  static constexpr std::uint16_t kFields = 4;
  static constexpr std::uint32_t kInvisibleAtRunTime = 0x40;

  std::uint16_t version = kVersion;
  std::uint16_t fields = kFields;
  std::int32_t width = 741;
  std::int32_t height = 741;
  std::uint32_t flags = kInvisibleAtRunTime;
  std::uint8_t enabled = 1;

  // STG_E_READFAULT for fewer than 17 bytes; E_FAIL for more, or for a
  // version or field count this control does not know. out is left alone
  // on failure.
  static HRESULT Parse(std::span<const std::byte> bytes, StateBlock* out) noexcept;
  std::array<std::byte, kSize> Bytes() const noexcept;

  friend bool operator==(const StateBlock&, const StateBlock&) = default;
};

}  // namespace quorvane::sr
