// SPDX-License-Identifier: MIT
// The program's icon: one image of 32 by 32 pixels in 16 colours, in
// icon-file form, stored in the window's layout and linked in as the
// application's "MAINICON". Both must be the same bytes.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/tests/MainFormFixture.h"
#include "platform/vcl/layout/LayoutParser.h"

// Checks the icon linked in as MAINICON in three ways: byte for byte against Icon.Data in the
// embedded layout, field by field as an icon file, and as the picture Qt holds for the application
// and the window. The first two read only the linked arrays; the last needs the program started
// through MainFormFixture.
extern const char MainFormLayout[];
extern const std::size_t MainFormLayout_size;
extern const char MAINICON[];
extern const std::size_t MAINICON_size;

namespace {

std::span<const std::byte> MainIcon() { return {reinterpret_cast<const std::byte*>(MAINICON), MAINICON_size}; }

// Gives an empty vector when the form has no Icon.Data, which the caller asserts on before
// comparing.
std::vector<std::byte> StoredIcon() {
  const vcl::LayoutObject form =
      vcl::ParseLayout(std::string_view(MainFormLayout, MainFormLayout_size), "MainForm.dfm");
  for (const vcl::LayoutProperty& p : form.properties)
    if (p.name == "Icon.Data") return p.value.AsBinary();
  return {};
}

// Puts the lowest byte first: E8 02 00 00 gives 232 + 2 * 256 = 744. The result holds four bytes
// at most, and the range is the caller's to check.
std::uint32_t Le(std::span<const std::byte> bytes, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  return v;
}

TEST(MainIconTest, LayoutIconIsTheMainIcon) {
  const std::vector<std::byte> stored = StoredIcon();
  ASSERT_FALSE(stored.empty()) << "the layout stores no Icon.Data";
  const auto main = MainIcon();
  // With both ends given, std::equal also compares lengths, so an icon that is only the start of
  // the other fails.
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), main.begin(), main.end()));
}

TEST(MainIconTest, IsOneImageOf32By32In16ColoursInIconFileForm) {
  ASSERT_EQ(MainIcon().size(), 766u);
  // 40 header + 64 palette + 32 rows of 16 bytes + 32 rows of 4 bytes.
  EXPECT_EQ(22u + 40 + 16 * 4 + 32 * 16 + 32 * 4, MainIcon().size());
}

// One little-endian field of the icon file's header or of its image's.
struct IconField {
  const char* name;
  std::size_t at, width;
  std::uint32_t want;
};
void PrintTo(const IconField& f, std::ostream* out) { *out << f.name; }

class MainIconField : public ::testing::TestWithParam<IconField> {};

TEST_P(MainIconField, HoldsItsValue) {
  const IconField& f = GetParam();
  const auto icon = MainIcon();
  // Stops the test before Le would index past the end of the icon.
  ASSERT_LE(f.at + f.width, icon.size());
  EXPECT_EQ(Le(icon, f.at, f.width), f.want);
}

// Offsets 0 to 5 are the file header, 6 to 21 the directory entry, and the bitmap header starts at
// 22, where ImageOffset points. The bitmap's height is 64 because it counts 32 colour rows and 32
// mask rows.
INSTANTIATE_TEST_SUITE_P(Header, MainIconField,
                         ::testing::Values(IconField{"Reserved", 0, 2, 0}, IconField{"TypeIcon", 2, 2, 1},
                                           IconField{"ImageCount", 4, 2, 1}, IconField{"Width", 6, 1, 32},
                                           IconField{"Height", 7, 1, 32}, IconField{"ColourCount", 8, 1, 16},
                                           IconField{"ImageSize", 14, 4, 744}, IconField{"ImageOffset", 18, 4, 22},
                                           IconField{"BitmapHeaderSize", 22, 4, 40},
                                           IconField{"BitmapWidth", 26, 4, 32},
                                           IconField{"BitmapHeightBothMasks", 30, 4, 64}, IconField{"Planes", 34, 2, 1},
                                           IconField{"BitsPerPixel", 36, 2, 4}, IconField{"CompressionNone", 38, 4, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class ApplicationIconTest : public MainFormFixture {};

TEST_F(ApplicationIconTest, ApplicationShowsTheMainIcon) {
  StartProgram();
  const QIcon icon = QGuiApplication::windowIcon();
  ASSERT_FALSE(icon.isNull()) << "the application found no MAINICON";
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  const QImage fromApplication = icon.pixmap(32, 32).toImage();
  // Both are drawn at the same size and compared as images, since QIcon has no equality operator.
  const QImage fromWindow = frmTessmir->Widget()->windowIcon().pixmap(32, 32).toImage();
  EXPECT_EQ(fromApplication, fromWindow) << "the window and the task bar show one image";
}

}  // namespace
