// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/Dib.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

using Bytes = std::span<const std::byte>;

// Far above any glyph or icon; keeps a damaged header from asking for gigabytes.
constexpr std::int64_t kMaxSide = 4096;

// The little-endian number of size bytes at offset at, if the bytes reach.
std::optional<std::uint32_t> Le(Bytes bytes, std::size_t at, std::size_t size) {
  if (at > bytes.size() || bytes.size() - at < size) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::to_integer<std::uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

std::uint8_t At(Bytes bytes, std::size_t at) { return std::to_integer<std::uint8_t>(bytes[at]); }

// Row size in bytes: rows are padded to whole 32-bit words.
std::size_t Stride(std::int64_t width, unsigned bits) { return static_cast<std::size_t>((width * bits + 31) / 32 * 4); }

// The picture of a device-independent bitmap: its info header, palette and
// rows. An icon's bitmap holds its rows twice as high, the colour rows and
// then the 1-bit mask; pixelsAt, where given, places the colour rows (a
// bitmap file names their offset).
QImage DecodeDib(Bytes dib, std::optional<std::size_t> pixelsAt, bool icon) {
  const auto headerSize = Le(dib, 0, 4);
  const auto width = Le(dib, 4, 4), height = Le(dib, 8, 4);
  const auto planes = Le(dib, 12, 2), bits = Le(dib, 14, 2), compression = Le(dib, 16, 4);
  const auto coloursUsed = Le(dib, 32, 4);
  if (!headerSize || *headerSize < 40 || !coloursUsed || *planes != 1 || *compression != 0) return {};
  if (*bits != 1 && *bits != 4 && *bits != 8 && *bits != 24 && *bits != 32) return {};

  const auto columns = static_cast<std::int64_t>(static_cast<std::int32_t>(*width));
  const auto signedRows = static_cast<std::int64_t>(static_cast<std::int32_t>(*height));
  // A negative height stores the top row first; icons never do.
  const bool topDown = signedRows < 0;
  std::int64_t rows = std::llabs(signedRows);
  if (icon) {
    if (topDown || rows % 2 != 0) return {};
    rows /= 2;
  }
  if (columns <= 0 || rows <= 0 || columns > kMaxSide || rows > kMaxSide) return {};

  const std::size_t paletteSize = *bits <= 8 ? (*coloursUsed ? *coloursUsed : 1u << *bits) : 0;
  if (paletteSize > (1u << std::min<std::uint32_t>(*bits, 8))) return {};
  const std::size_t paletteAt = *headerSize;
  const std::size_t colourRowsAt = pixelsAt.value_or(paletteAt + paletteSize * 4);
  const std::size_t stride = Stride(columns, *bits);
  const std::size_t maskAt = colourRowsAt + stride * static_cast<std::size_t>(rows);
  const std::size_t maskStride = icon ? Stride(columns, 1) : 0;
  if (paletteAt + paletteSize * 4 > dib.size() || colourRowsAt > dib.size() ||
      (dib.size() - colourRowsAt) / stride < static_cast<std::size_t>(rows) ||
      (icon && (dib.size() - maskAt) / maskStride < static_cast<std::size_t>(rows)))
    return {};

  // Indices past the palette's end read black.
  std::array<QRgb, 256> palette;
  palette.fill(qRgb(0, 0, 0));
  for (std::size_t i = 0, at = paletteAt; i < paletteSize; ++i, at += 4)
    palette[i] = qRgb(At(dib, at + 2), At(dib, at + 1), At(dib, at));

  QImage image(static_cast<int>(columns), static_cast<int>(rows), icon ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  bool anyAlpha = false;
  for (std::int64_t row = 0; row < rows; ++row) {
    const std::size_t line = colourRowsAt + static_cast<std::size_t>(row) * stride;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(topDown ? row : rows - 1 - row)));
    for (std::int64_t x = 0; x < columns; ++x) {
      const auto column = static_cast<std::size_t>(x);
      if (*bits <= 8) {
        const std::size_t bit = column * *bits;
        const unsigned shift = 8 - *bits - bit % 8;
        out[x] = palette[(At(dib, line + bit / 8) >> shift) & ((1u << *bits) - 1)];
      } else {
        const std::size_t at = line + column * (*bits / 8);
        const int alpha = *bits == 32 && icon ? At(dib, at + 3) : 255;
        anyAlpha |= *bits == 32 && alpha != 0;
        out[x] = qRgba(At(dib, at + 2), At(dib, at + 1), At(dib, at), alpha);
      }
    }
  }
  // A 32-bit icon carries its transparency in its alpha; older ones, and
  // 32-bit ones whose alpha is all zero, in the mask.
  if (icon && !anyAlpha) {
    for (std::int64_t row = 0; row < rows; ++row) {
      const std::size_t line = maskAt + static_cast<std::size_t>(row) * maskStride;
      auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(rows - 1 - row)));
      for (std::int64_t x = 0; x < columns; ++x) {
        const auto column = static_cast<std::size_t>(x);
        const bool clear = (At(dib, line + column / 8) >> (7 - column % 8)) & 1;
        out[x] = clear ? qRgba(0, 0, 0, 0) : (out[x] | 0xFF000000u);
      }
    }
  }
  return image;
}

}  // namespace

namespace vcl {

QImage ReadBitmapFile(std::span<const std::byte> file) {
  const auto magic = Le(file, 0, 2), pixelsAt = Le(file, 10, 4);
  if (!magic || *magic != 0x4D42 || !pixelsAt || *pixelsAt < 14) return {};
  return DecodeDib(file.subspan(14), *pixelsAt - 14, false);
}

QImage ReadIconFile(std::span<const std::byte> file) {
  const auto reserved = Le(file, 0, 2), type = Le(file, 2, 2), count = Le(file, 4, 2);
  const auto size = Le(file, 6 + 8, 4), offset = Le(file, 6 + 12, 4);
  if (!reserved || *reserved != 0 || *type != 1 || *count == 0 || !offset) return {};
  if (*offset > file.size() || file.size() - *offset < *size) return {};
  const Bytes image = file.subspan(*offset, *size);
  // Newer icons may hold a PNG instead of a bitmap; only those pay for Qt's reader.
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G'};
  if (image.size() >= 4 &&
      std::equal(std::begin(kPng), std::end(kPng), image.begin(),
                 [](unsigned char a, std::byte b) { return a == std::to_integer<unsigned char>(b); }))
    return QImage::fromData(reinterpret_cast<const uchar*>(image.data()), static_cast<int>(image.size()), "PNG")
        .convertToFormat(QImage::Format_ARGB32);
  return DecodeDib(image, std::nullopt, true);
}

}  // namespace vcl
