// Form scaling, on a display whose logical pixels per inch are not the
// layout's: this test's environment turns Qt's own scaling off and sets 120.
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

#include "platform/vcl/tests/TestSupport.h"

namespace vcltest {
namespace {

class ScalingTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_EQ(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInchY()), 120)
        << "run with QT_ENABLE_HIGHDPI_SCALING=0 QT_FONT_DPI=120";
  }
};

std::vector<int> Bounds(const TControl& c) { return {c.Left(), c.Top(), c.Width(), c.Height()}; }

TEST_F(ScalingTest, LayoutDesignedAt96IsScaledInProportion) {
  TTestForm form(nullptr);
  EXPECT_EQ(form.PixelsPerInch(), 120);
  EXPECT_EQ(Bounds(form), std::vector<int>({40, 30, 400, 300})) << "the form keeps its place, grows in size";
  EXPECT_EQ(Bounds(*form.Button1), std::vector<int>({75, 88, 125, 31}));
  EXPECT_EQ(form.Button1->Widget()->geometry(), QRect(75, 88, 125, 31));
  EXPECT_EQ(Bounds(*form.Fixed), std::vector<int>({10, 50, 51, 21}));
  EXPECT_EQ(form.Font().Height, -14);
  EXPECT_EQ(form.Own->Font().Height, -20);
  EXPECT_EQ(form.Sized->Font().Height, -14) << "a control with the form's font follows it";
  EXPECT_EQ(QFontInfo(form.Own->Widget()->font()).pixelSize(), 20);
  EXPECT_EQ(form.List->ItemHeight(), 16);
}

TEST_F(ScalingTest, LayoutThatIsNotScaledKeepsItsStoredValues) {
  std::string layout = kTestLayout;
  layout.insert(layout.find("  PixelsPerInch"), "  Scaled = False\n");
  TTestForm::layout = layout;
  TTestForm form(nullptr);
  EXPECT_EQ(form.PixelsPerInch(), 96);
  EXPECT_EQ(Bounds(*form.Button1), std::vector<int>({60, 70, 100, 25}));
  EXPECT_EQ(form.Font().Height, -11);
}

}  // namespace
}  // namespace vcltest
