// SPDX-License-Identifier: MIT
#include "srcontrol/StateBlock.h"

namespace quorvane::sr {
namespace {

// Reads and writes the block field by field at fixed offsets, so neither struct padding nor the
// machine's byte order reaches the stored form. Parse settles the length before it touches a byte
// and fills a local block, copied out once version and field count match. Bytes writes the same
// fields back at the same offsets.
template <class T>
T ReadLittle(std::span<const std::byte> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // The bytes gather in 32 bits, so T may be at most four bytes wide. Bytes E5 02 give 0xE5 +
  // 0x0200 = 741.
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::to_integer<std::uint32_t>(bytes[offset + i]) << (8 * i);
  return static_cast<T>(value);
}

template <class T>
void WriteLittle(std::span<std::byte> bytes, std::size_t offset, T value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = static_cast<std::byte>(bits >> (8 * i));
}

}  // namespace

HRESULT StateBlock::Parse(std::span<const std::byte> bytes, StateBlock* out) noexcept {
  if (bytes.size() < kSize) return STG_E_READFAULT;
  if (bytes.size() > kSize) return E_FAIL;
  StateBlock block;
  block.version = ReadLittle<std::uint16_t>(bytes, 0);
  block.fields = ReadLittle<std::uint16_t>(bytes, 2);
  if (block.version != kVersion || block.fields != kFields) return E_FAIL;
  block.width = ReadLittle<std::int32_t>(bytes, 4);
  block.height = ReadLittle<std::int32_t>(bytes, 8);
  block.flags = ReadLittle<std::uint32_t>(bytes, 12);
  block.enabled = ReadLittle<std::uint8_t>(bytes, 16);
  *out = block;
  return S_OK;
}

std::array<std::byte, StateBlock::kSize> StateBlock::Bytes() const noexcept {
  std::array<std::byte, kSize> bytes{};
  WriteLittle(bytes, 0, version);
  WriteLittle(bytes, 2, fields);
  WriteLittle(bytes, 4, width);
  WriteLittle(bytes, 8, height);
  WriteLittle(bytes, 12, flags);
  WriteLittle(bytes, 16, enabled);
  return bytes;
}

}  // namespace quorvane::sr
