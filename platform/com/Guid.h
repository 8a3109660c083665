// SPDX-License-Identifier: MIT
#pragma once
// GUIDs in memory and in their registry text form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/Types.h"

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{};

namespace com {

// Parses the registry form, braces required, hex digits of either case.
// Anything else (missing braces, wrong group lengths, stray characters) is rejected.
std::optional<GUID> ParseGuid(std::string_view text) noexcept;

// The registry form, upper-case hex, with braces.
std::string FormatGuid(const GUID& guid);

}  // namespace com

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept;
};
