// SPDX-License-Identifier: MIT
// The bitmap and icon reader, checked against Qt's own image readers on
// files Qt writes, and on damaged files that must give no picture.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/vcl/internal/Dib.h"

namespace vcltest {
namespace {

// These tests feed bitmap and icon files, held in memory, to vcl::ReadBitmapFile and
// vcl::ReadIconFile and judge the pictures that come back. Picture draws an image, Written lets Qt
// encode it, and Field and SetField read or patch numbers at byte offsets in the encoded file.
// IconAround builds an icon out of such a bitmap file. Sound files are compared with Qt's reading
// or with the source image, damaged ones must give a null image. The span returned here only
// points into the array, so the array has to outlive it.
std::span<const std::byte> Bytes(const QByteArray& data) {
  return {reinterpret_cast<const std::byte*>(data.constData()), static_cast<std::size_t>(data.size())};
}

// The buffer writes straight into the array, which is complete once save returns. A format that Qt
// cannot write fails the expectation, and the test goes on with whatever was written.
QByteArray Written(const QImage& image, const char* format) {
  QByteArray file;
  QBuffer buffer(&file);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return file;
}

// Puts a little-endian number together, lowest byte first: the bytes 18 00 give 0x18, which is 24.
// The cast to an unsigned byte keeps values from 0x80 up from being sign-extended over the higher
// bits.
std::uint32_t Field(const QByteArray& data, int at, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= std::uint32_t{static_cast<std::uint8_t>(data[at + i])} << (8 * i);
  return value;
}

// Overwrites bytes that are already there and never lengthens the array, so at + size must lie
// within it. Writing through the index first detaches the array from copies that share its data,
// which leaves those copies as they were.
void SetField(QByteArray& data, int at, int size, std::uint32_t value) {
  for (int i = 0; i < size; ++i) data[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A picture with something different in every corner, so that a flipped or
// shifted reading shows.
QImage Picture(int width, int height, int colours) {
  QImage image(width, height, QImage::Format_Indexed8);
  QList<QRgb> table;
  // The remainder is taken before the subtraction, so each channel stays within 0 to 255. Entry 1,
  // for example, is (37, 91, 242).
  for (int i = 0; i < colours; ++i) table.append(qRgb(i * 37 % 256, i * 91 % 256, 255 - i * 13 % 256));
  image.setColorTable(table);
  // The index depends on x, y and their product, so neighbouring rows differ by more than a shift.
  // The remainder keeps it inside the colour table.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, static_cast<uint>((x * 3 + y * y + x * y) % colours));
  return image;
}

// Converting to one named format matters because QImage's comparison counts images of different
// formats as unequal.
QImage QtReading(const QByteArray& file, const char* format, QImage::Format as) {
  return QImage::fromData(file, format).convertToFormat(as);
}

struct BitmapCase {
  const char* name;
  QImage image;
  unsigned bits;  // what Qt writes for it
};

TEST(BitmapFile, ReadsWhatQtReadsAtEveryDepth) {
  // Each width leaves padding at the end of a row, which shows a wrong stride: 13 pixels of 1 bit
  // fill 2 bytes of 4, 19 of 4 bits fill 10 of 12, 33 of 8 bits fill 33 of 36, and 17 of 24 bits
  // fill 51 of 52.
  const BitmapCase cases[] = {
      {"two colours", Picture(13, 7, 2).convertToFormat(QImage::Format_Mono), 1},
      {"sixteen colours", Picture(19, 5, 16), 4},
      {"256 colours", Picture(33, 9, 256), 8},
      {"true colour", Picture(17, 11, 200).convertToFormat(QImage::Format_RGB32), 24},
  };
  for (const BitmapCase& c : cases) {
    const QByteArray file = Written(c.image, "BMP");
    // Makes sure that the file really has the depth the case is meant to cover, since Qt chooses
    // it from the image.
    ASSERT_EQ(Field(file, 28, 2), c.bits) << c.name;
    const QImage read = vcl::ReadBitmapFile(Bytes(file));
    ASSERT_FALSE(read.isNull()) << c.name;
    EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32), QtReading(file, "BMP", QImage::Format_RGB32)) << c.name;
  }
}

TEST(BitmapFile, ReadsTopDownFiles) {
  QByteArray file = Written(Picture(21, 6, 200).convertToFormat(QImage::Format_RGB32), "BMP");
  const QImage bottomUp = vcl::ReadBitmapFile(Bytes(file));
  // A negative height stores the same rows top first.
  const int rows = static_cast<int>(Field(file, 22, 4));
  // Rows are padded to whole 4-byte units: 21 pixels of 24 bits are 504 bits, (504 + 31) / 32 is
  // 16 units, so 64 bytes for 63 bytes of colour.
  const int stride = static_cast<int>((Field(file, 18, 4) * 24 + 31) / 32 * 4);
  const int pixels = static_cast<int>(Field(file, 10, 4));
  QByteArray flipped = file;
  // Row r takes the bytes of row rows - 1 - r, so of 6 rows the first now holds the last. The
  // source is the untouched file, as copying within one buffer would overwrite rows still needed.
  for (int r = 0; r < rows; ++r)
    std::memcpy(flipped.data() + pixels + r * stride, file.constData() + pixels + (rows - 1 - r) * stride,
                static_cast<std::size_t>(stride));
  // The height is a signed field: -6 is stored as 0xFFFFFFFA.
  SetField(flipped, 22, 4, static_cast<std::uint32_t>(-rows));
  EXPECT_EQ(vcl::ReadBitmapFile(Bytes(flipped)), bottomUp);
  EXPECT_EQ(vcl::ReadBitmapFile(Bytes(flipped)), QtReading(flipped, "BMP", QImage::Format_RGB32));
}

// Shared by the mask that is written and the picture expected from it, so both agree. The diagonal
// pattern, clear at (0,0) and (1,2) but not at (1,0), changes when it is mirrored or moved.
bool Masked(int x, int y) { return (x + y) % 3 == 0; }

// An icon file around a bitmap's rows: the info header with its height
// doubled, the colour rows, then a mask that clears every third pixel.
QByteArray IconAround(const QByteArray& bitmapFile) {
  // Both must be below 256, as the icon's directory entry holds each in one byte, and the height
  // must be positive because the rows are taken to be bottom first.
  const int width = static_cast<int>(Field(bitmapFile, 18, 4)), height = static_cast<int>(Field(bitmapFile, 22, 4));
  QByteArray dib = bitmapFile.mid(14);
  // Without the 14-byte file header every offset drops by 14, so the height moves from 22 to 8.
  SetField(dib, 8, 4, static_cast<std::uint32_t>(height * 2));
  // This is the stored image size, which no longer fits once a mask follows. Zero is allowed for
  // uncompressed pixels.
  SetField(dib, 20, 4, 0);
  const int maskStride = (width + 31) / 32 * 4;
  // Rows are stored bottom first, the mask's as the colours'.
  for (int y = height - 1; y >= 0; --y) {
    QByteArray row(maskStride, '\0');
    // The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1.
    for (int x = 0; x < width; ++x)
      if (Masked(x, y)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    dib += row;
  }
  // 6 bytes of directory header and one 16-byte entry, so the image starts at offset 22, the value
  // stored at 18.
  QByteArray file(22, '\0');
  SetField(file, 2, 2, 1);
  SetField(file, 4, 2, 1);
  file[6] = static_cast<char>(width);
  file[7] = static_cast<char>(height);
  SetField(file, 10, 2, 1);
  SetField(file, 12, 2, Field(bitmapFile, 28, 2));
  SetField(file, 14, 4, static_cast<std::uint32_t>(dib.size()));
  SetField(file, 18, 4, 22);
  return file + dib;
}

TEST(IconFile, ReadsMaskedIconsAsQtDoesAndAlphaAsWritten) {
  QImage translucent = Picture(24, 24, 200).convertToFormat(QImage::Format_ARGB32);
  // Alpha rises from 0 in the first column to 23 * 11 = 253 in the last, so it never leaves its
  // byte. The unsigned factor keeps the shift into the top bits from overflowing an int.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) translucent.setPixel(x, y, (translucent.pixel(x, y) & 0xFFFFFF) | ((x * 11u) << 24));
  const QImage opaque = Picture(16, 16, 99).convertToFormat(QImage::Format_RGB32);
  QImage masked = opaque.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (Masked(x, y)) masked.setPixel(x, y, 0);
  struct Case {
    const char* name;
    QByteArray file;
    QImage expected;  // null: what Qt's reader makes of the file
  };
  const Case cases[] = {
      {"masked, 256 colours", IconAround(Written(Picture(32, 32, 256), "BMP")), {}},
      {"masked, 16 colours", IconAround(Written(Picture(32, 32, 16), "BMP")), {}},
      // Qt's reader leaves true-colour icons unmasked.
      {"masked, true colour", IconAround(Written(opaque, "BMP")), masked},
      {"masked, two colours", IconAround(Written(Picture(32, 8, 2).convertToFormat(QImage::Format_Mono), "BMP")), {}},
      // Qt's reader goes through premultiplied pixels and may be a unit off.
      {"alpha, as Qt writes icons", Written(translucent, "ICO"), translucent},
  };
  for (const Case& c : cases) {
    const QImage read = vcl::ReadIconFile(Bytes(c.file));
    ASSERT_FALSE(read.isNull()) << c.name;
    const QImage expected = c.expected.isNull() ? QtReading(c.file, "ICO", QImage::Format_ARGB32) : c.expected;
    // The sizes have to match before the loops, which use the same coordinates on both images.
    ASSERT_EQ(read.size(), expected.size()) << c.name;
    // Where a pixel is clear its colour is nobody's business.
    for (int y = 0; y < read.height(); ++y)
      for (int x = 0; x < read.width(); ++x) {
        const QRgb want = expected.pixel(x, y), got = read.pixel(x, y);
        if (qAlpha(want) == 0)
          EXPECT_EQ(qAlpha(got), 0) << c.name << " " << x << "," << y;
        else
          EXPECT_EQ(got, want) << c.name << " " << x << "," << y;
      }
  }
}

TEST(DamagedFiles, GiveNoPicture) {
  const QByteArray bitmap = Written(Picture(9, 4, 16), "BMP");
  const QByteArray icon = IconAround(bitmap);
  // Takes the array by value, so each damaged file differs from the sound one in a single field.
  auto with = [](QByteArray data, int at, int size, std::uint32_t value) {
    SetField(data, at, size, value);
    return data;
  };
  struct Case {
    const char* name;
    QByteArray data;
    bool isIcon;
  };
  // Some values need working out. 0x4142 is stored low byte first and turns "BM" into "BA". The
  // single byte cut from the end is only padding, as 9 pixels fill 5 of 8 bytes in a colour row
  // and 2 of 4 in a mask row, so incomplete padding counts as damage too. The icon's doubled
  // height is 8, and 9 cannot be halved.
  const Case cases[] = {
      {"empty bitmap", QByteArray(), false},
      {"bitmap header only", bitmap.left(14), false},
      {"not BM", with(bitmap, 0, 2, 0x4142), false},
      {"16 bits per pixel", with(bitmap, 28, 2, 16), false},
      {"run-length coded", with(bitmap, 30, 4, 1), false},
      {"no width", with(bitmap, 18, 4, 0), false},
      {"absurd width", with(bitmap, 18, 4, 1u << 20), false},
      {"more colours than bits", with(bitmap, 46, 4, 300), false},
      {"last row cut short", bitmap.left(bitmap.size() - 1), false},
      {"pixels past the end", with(bitmap, 10, 4, static_cast<std::uint32_t>(bitmap.size())), false},
      {"empty icon", QByteArray(), true},
      {"no images", with(icon, 4, 2, 0), true},
      {"a cursor", with(icon, 2, 2, 2), true},
      {"image past the end", with(icon, 18, 4, static_cast<std::uint32_t>(icon.size())), true},
      {"image longer than the file", with(icon, 14, 4, static_cast<std::uint32_t>(icon.size())), true},
      {"odd height", with(icon, 22 + 8, 4, 9), true},
      {"mask cut short", icon.left(icon.size() - 1), true},
  };
  for (const Case& c : cases) {
    const QImage read = c.isIcon ? vcl::ReadIconFile(Bytes(c.data)) : vcl::ReadBitmapFile(Bytes(c.data));
    EXPECT_TRUE(read.isNull()) << c.name;
  }
}

}  // namespace
}  // namespace vcltest
