// SPDX-License-Identifier: MIT
// Form scaling, on a display whose logical pixels per inch are not the
// layout's: this test's environment turns Qt's own scaling off and sets 120.
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <functional>
#include <string>

#include "platform/vcl/tests/TestSupport.h"

namespace vcltest {
namespace {

// Checks that a form designed at 96 pixels per inch grows by 120/96 on this display, and where its
// window ends up. The fixture first confirms that the display really reports 120, since the
// expected numbers hold for that value only. Some tests read bounds and fonts from a form that is
// never shown; the placement cases go on to show the window and compare its real frame with the
// screen's available area. Both kinds edit or replace the static layout text before they construct
// the form.
class ScalingTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so a wrong environment gives this
    // one hint and not a list of wrong sizes.
    ASSERT_EQ(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInchY()), 120)
        << "run with QT_ENABLE_HIGHDPI_SCALING=0 QT_FONT_DPI=120";
  }
};

// Left, top, width and height as one vector, in the same order for controls and rectangles, so a
// failed comparison prints all four numbers.
std::vector<int> Bounds(const TControl& c) { return {c.Left(), c.Top(), c.Width(), c.Height()}; }
std::vector<int> Bounds(const QRect& r) { return {r.left(), r.top(), r.width(), r.height()}; }

// The factor is 1.25 and results are rounded to the nearest whole number. Button1 is stored as 60,
// 70, 100, 25: its top of 87.5 becomes 88 and its height of 31.25 becomes 31. The font height of
// -11 gives -13.75 and so -14, and the item height of 13 gives 16.25 and so 16.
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
  // A negative font height is the character size in pixels without its sign, so -20 must reach the
  // widget as 20.
  EXPECT_EQ(QFontInfo(form.Own->Widget()->font()).pixelSize(), 20);
  EXPECT_EQ(form.List->ItemHeight(), 16);
}

TEST_F(ScalingTest, LayoutThatIsNotScaledKeepsItsStoredValues) {
  std::string layout = kTestLayout;
  // Inserted at the start of the PixelsPerInch line, so the new setting gets a line of its own
  // among the form's properties.
  layout.insert(layout.find("  PixelsPerInch"), "  Scaled = False\n");
  TTestForm::layout = layout;
  TTestForm form(nullptr);
  EXPECT_EQ(form.PixelsPerInch(), 96);
  EXPECT_EQ(Bounds(*form.Button1), std::vector<int>({60, 70, 100, 25}));
  EXPECT_EQ(form.Font().Height, -11);
}

// A layout of the test form placed and sized as the case says.
std::string PlacedLayout(int left, int top, int width, int height) {
  std::string layout = kTestLayout;
  const auto set = [&layout](const std::string& name, int value) {
    // The newline and exactly two spaces match the form's own property; those of its controls are
    // indented further and stay untouched.
    const std::string line = "\n  " + name + " = ";
    const std::size_t at = layout.find(line);
    // The search starts one past the match, whose first character is itself a newline. The newline
    // ending the old value is kept, so "Left = 40" becomes "Left = 10000" on the same line.
    const std::size_t end = layout.find('\n', at + 1);
    layout.replace(at, end - at, line + std::to_string(value));
  };
  set("Left", left);
  set("Top", top);
  set("Width", width);
  set("Height", height);
  return layout;
}

struct Placement {
  const char* name;
  int left, top, width, height;  // as designed, at 96 pixels per inch
  // Where the window lies once shown, from the screen's available area.
  std::function<QRect(const QRect& area)> placed;
};
void PrintTo(const Placement& p, std::ostream* out) { *out << p.name; }

class PlacementTest : public ScalingTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(PlacementTest, ScaledWindowKeepsItsPlaceWhereItFitsAndOtherwiseMovesJustInsideTheScreen) {
  const Placement& p = GetParam();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  TTestForm::layout = PlacedLayout(p.left, p.top, p.width, p.height);
  TTestForm form(nullptr);
  // Whole-number arithmetic that is exact for these cases: 320 * 5 / 4 is 400 and 3000 * 5 / 4 is
  // 3750.
  EXPECT_EQ(Bounds(form), std::vector<int>({p.left, p.top, p.width * 5 / 4, p.height * 5 / 4}))
      << "until shown, the form keeps its place and grows in size";
  form.Show();
  // Showing a window is asynchronous, so its frame is read only once it has appeared on the
  // screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
  // QRect::right() is left + width - 1, so the cases add 1 before taking off the width. On an area
  // 1920 wide that starts at 0, right() is 1919 and a 400 wide window belongs at 1520.
  const QRect expected = p.placed(area);
  EXPECT_TRUE(area.contains(expected)) << "the case itself";
  // Compares the frame and not just the client area, so title bar and borders must lie inside the
  // screen too.
  EXPECT_EQ(Bounds(form.Widget()->frameGeometry()), Bounds(expected));
  EXPECT_EQ(Bounds(form), Bounds(expected)) << "the bounds read back are where the window is";
  // The close button at its scaled place, inside the window's client area.
  EXPECT_TRUE(form.Widget()->rect().contains(form.CloseButton->Widget()->geometry()));
}

// The test form scales by 120/96 = 5/4: designed 320 by 240, it is 400 by 300.
INSTANTIATE_TEST_SUITE_P(
    Screen, PlacementTest,
    ::testing::Values(
        Placement{"FitsWhereDesigned", 40, 30, 320, 240, [](const QRect&) { return QRect(40, 30, 400, 300); }},
        Placement{"OverTheRightAndBottomEdges", 10000, 10000, 320, 240,
                  [](const QRect& a) { return QRect(a.right() + 1 - 400, a.bottom() + 1 - 300, 400, 300); }},
        Placement{"OverTheRightEdgeOnly", 10000, 30, 320, 240,
                  [](const QRect& a) { return QRect(a.right() + 1 - 400, 30, 400, 300); }},
        Placement{"AboveAndLeftOfTheScreen", -100, -50, 320, 240,
                  [](const QRect& a) { return QRect(a.left(), a.top(), 400, 300); }},
        Placement{"LargerThanTheScreen", 40, 30, 4000, 3000, [](const QRect& a) { return a; }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vcltest
