// SPDX-License-Identifier: MIT
#include "platform/com/Guid.h"

#include <cstdio>

namespace com {

namespace {

// Accepts either case and gives 0 to 15; the -1 for any other character is what makes ReadHex, and
// with it ParseGuid, refuse the text.
int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos]; false on any other character.
bool ReadHex(std::string_view text, std::size_t pos, int digits, std::uint32_t& out) noexcept {
  out = 0;
  for (int i = 0; i < digits; ++i) {
    int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    // Each digit shifts in four bits, first digit highest, so eight digits just fill the 32 bits:
    // "1A" gives 1, then 0x1A.
    out = (out << 4) | static_cast<std::uint32_t>(v);
  }
  return true;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) noexcept {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters exactly.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  // The size check above keeps these fixed positions in range. A dash anywhere else fails in
  // ReadHex.
  if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return std::nullopt;

  GUID g{};
  std::uint32_t v = 0;
  if (!ReadHex(text, 1, 8, v)) return std::nullopt;
  g.Data1 = v;
  if (!ReadHex(text, 10, 4, v)) return std::nullopt;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(text, 15, 4, v)) return std::nullopt;
  g.Data3 = static_cast<std::uint16_t>(v);
  for (int i = 0; i < 2; ++i) {
    if (!ReadHex(text, 20 + 2 * i, 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  // The last eight bytes are split two and six by the dash at position 24, so this group starts at
  // 25 and fills Data4 from index 2.
  for (int i = 0; i < 6; ++i) {
    if (!ReadHex(text, 25 + 2 * i, 2, v)) return std::nullopt;
    g.Data4[2 + i] = static_cast<std::uint8_t>(v);
  }
  return g;
}

std::string FormatGuid(const GUID& g) {
  // Room for the 38 characters and the terminating NUL.
  char buffer[39];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3),
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buffer;
}

}  // namespace com

std::size_t std::hash<GUID>::operator()(const GUID& g) const noexcept {
  // FNV-1a over the fields; every byte takes part, so GUIDs that differ only
  // in their last bytes (as a family of identifiers does) spread well.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint64_t value, int bytes) {
    // Takes bytes by shifting, lowest first, so the order does not depend on how the machine
    // stores integers.
    for (int i = 0; i < bytes; ++i) {
      h ^= (value >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  // Mixing field by field gives equal GUIDs equal hashes, as unordered containers need.
  mix(g.Data1, 4);
  mix(g.Data2, 2);
  mix(g.Data3, 2);
  for (std::uint8_t b : g.Data4) mix(b, 1);
  return static_cast<std::size_t>(h);
}
