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
#include <span>
#include <string_view>
#include <vector>

#include "app/tests/MainFormFixture.h"
#include "platform/vcl/internal/LayoutParser.h"

extern const char MainFormLayout[];
extern const std::size_t MainFormLayout_size;
extern const char MAINICON[];
extern const std::size_t MAINICON_size;

namespace {

std::span<const std::byte> MainIcon() { return {reinterpret_cast<const std::byte*>(MAINICON), MAINICON_size}; }

std::vector<std::byte> StoredIcon() {
  const vcl::LayoutObject form =
      vcl::ParseLayout(std::string_view(MainFormLayout, MainFormLayout_size), "MainForm.dfm");
  for (const vcl::LayoutProperty& p : form.properties)
    if (p.name == "Icon.Data") return p.value.AsBinary();
  return {};
}

std::uint32_t Le(std::span<const std::byte> bytes, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  return v;
}

TEST(MainIconTest, LayoutIconIsTheMainIcon) {
  const std::vector<std::byte> stored = StoredIcon();
  ASSERT_FALSE(stored.empty()) << "the layout stores no Icon.Data";
  const auto main = MainIcon();
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), main.begin(), main.end()));
}

TEST(MainIconTest, IsOneImageOf32By32In16ColoursInIconFileForm) {
  const auto icon = MainIcon();
  ASSERT_EQ(icon.size(), 766u);
  struct Field {
    const char* what;
    std::size_t at, width;
    std::uint32_t want;
  };
  const Field fields[] = {
      {"reserved", 0, 2, 0},           {"type: icon", 2, 2, 1},       {"image count", 4, 2, 1},
      {"width", 6, 1, 32},             {"height", 7, 1, 32},          {"colour count", 8, 1, 16},
      {"image size", 14, 4, 744},      {"image offset", 18, 4, 22},   {"bitmap header size", 22, 4, 40},
      {"bitmap width", 26, 4, 32},     {"bitmap height, both masks", 30, 4, 64},
      {"planes", 34, 2, 1},            {"bits per pixel", 36, 2, 4},  {"compression: none", 38, 4, 0},
  };
  for (const Field& f : fields) EXPECT_EQ(Le(icon, f.at, f.width), f.want) << f.what;
  // 40 header + 64 palette + 32 rows of 16 bytes + 32 rows of 4 bytes.
  EXPECT_EQ(22u + 40 + 16 * 4 + 32 * 16 + 32 * 4, icon.size());
}

class ApplicationIconTest : public MainFormFixture {};

TEST_F(ApplicationIconTest, ApplicationShowsTheMainIcon) {
  StartProgram();
  const QIcon icon = QGuiApplication::windowIcon();
  ASSERT_FALSE(icon.isNull()) << "the application found no MAINICON";
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  const QImage fromApplication = icon.pixmap(32, 32).toImage();
  const QImage fromWindow = frmTessmir->Widget()->windowIcon().pixmap(32, 32).toImage();
  EXPECT_EQ(fromApplication, fromWindow) << "the window and the task bar show one image";
}

}  // namespace
