// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the pictures of bitmap and icon files, read by
// hand. Qt's image readers, asked for any format, first load every
// image-format plugin installed, which costs a program's start-up more than
// the rest of its icons and glyphs together.

#include <QImage>

#include <cstddef>
#include <span>

namespace vcl {

// The picture of a bitmap file ("BM", uncompressed, 1 to 32 bits per
// pixel), opaque; a null image when the bytes are not such a file.
QImage ReadBitmapFile(std::span<const std::byte> file);

// The first image of an icon file, transparent where its mask (or, at 32
// bits per pixel, its alpha) says; a null image when the bytes are not one.
QImage ReadIconFile(std::span<const std::byte> file);

}  // namespace vcl
