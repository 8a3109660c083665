// SPDX-License-Identifier: MIT
// The main window as the program creates it: its own settings, its thirteen
// controls with their states at start, and the order in which they and the
// control objects come to life.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/tests/MainFormFixture.h"
#include "testing/ExpectedCalls.h"

namespace {

using recording::Kind;
using ::testing::ElementsAreArray;
namespace dispid = quorvane::dispid;

// Rectangles are compared whole, and the stream operator lets GoogleTest print both sides of a
// mismatch as, for example, (264, 96, 41 x 17).
struct Bounds {
  int left, top, width, height;
  friend bool operator==(const Bounds&, const Bounds&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Bounds& b) {
    return out << "(" << b.left << ", " << b.top << ", " << b.width << " x " << b.height << ")";
  }
};
Bounds BoundsOf(const TControl& c) { return {c.Left(), c.Top(), c.Width(), c.Height()}; }

// Real tab places start at 0, so -1 cannot be mistaken for one. It marks the label rows.
constexpr int kNoTabPlace = -1;

// The field is reached through a function because the table exists before any window does; each
// test hands it the form it is looking at. For a row with sizedToText only the left and top of
// bounds are compared exactly.
struct ControlAtStart {
  const char* name;
  TControl* (*field)(TfrmTessmir&);
  Bounds bounds;
  bool sizedToText;
  bool enabled;
  int tabOrder;
};

// In stored order, which is also the order of creation.
const ControlAtStart kControls[] = {
    {"lblValue", [](TfrmTessmir& f) -> TControl* { return f.lblValue; }, {264, 96, 41, 17}, false, true, kNoTabPlace},
    {"Label1", [](TfrmTessmir& f) -> TControl* { return f.Label1; }, {24, 8, 97, 20}, true, true, kNoTabPlace},
    {"Label2", [](TfrmTessmir& f) -> TControl* { return f.Label2; }, {248, 32, 100, 13}, true, true, kNoTabPlace},
    {"lblStatus",
     [](TfrmTessmir& f) -> TControl* { return f.lblStatus; },
     {56, 208, 185, 25},
     false,
     true,
     kNoTabPlace},
    {"Label3", [](TfrmTessmir& f) -> TControl* { return f.Label3; }, {256, 128, 123, 13}, true, true, kNoTabPlace},
    {"SR_DI", [](TfrmTessmir& f) -> TControl* { return f.SR_DI; }, {8, 48, 32, 32}, false, true, 0},
    {"Init", [](TfrmTessmir& f) -> TControl* { return f.Init; }, {64, 48, 177, 25}, false, true, 1},
    {"cmdReadDI", [](TfrmTessmir& f) -> TControl* { return f.cmdReadDI; }, {64, 96, 177, 25}, false, false, 2},
    {"SR_AI", [](TfrmTessmir& f) -> TControl* { return f.SR_AI; }, {8, 88, 32, 32}, false, true, 3},
    {"cmdReadAI", [](TfrmTessmir& f) -> TControl* { return f.cmdReadAI; }, {64, 144, 177, 25}, false, false, 4},
    {"ListBox1", [](TfrmTessmir& f) -> TControl* { return f.ListBox1; }, {264, 144, 73, 161}, false, true, 5},
    {"cmbDeviceNumber",
     [](TfrmTessmir& f) -> TControl* { return f.cmbDeviceNumber; },
     {264, 48, 49, 21},
     false,
     true,
     6},
    {"BitBtn1", [](TfrmTessmir& f) -> TControl* { return f.BitBtn1; }, {328, 336, 65, 33}, false, true, 7},
};

// The values are converted one at a time because std::byte takes no integer implicitly. The test
// compares the vector whole, so a difference in length fails as well as a difference in content.
const std::vector<std::byte> kStateBlock = [] {
  const std::array<unsigned, 17> bytes{0x00, 0x00, 0x04, 0x00, 0xE5, 0x02, 0x00, 0x00, 0xE5,
                                       0x02, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01};
  std::vector<std::byte> out;
  for (unsigned b : bytes) out.push_back(static_cast<std::byte>(b));
  return out;
}();

// The lowest byte of a TColor is red, then come green and blue, so 0x808000 gives red 0, green
// 128, blue 128. Use it for fixed colours only; the tests take the window-text and
// highlighted-text colours from the palette.
QColor Rgb(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

class MainWindowTest : public MainFormFixture {
 protected:
  // Done here and not in a constructor because GoogleTest skips the test body after a fatal
  // failure in SetUp. A window that could not be created therefore never reaches form(), which
  // dereferences frmTessmir unchecked.
  void SetUp() override { StartProgram(); }

  TfrmTessmir& form() const { return *frmTessmir; }

  // The form's client area as it paints, in client coordinates.
  QImage Painted() const {
    // The client area is found as the parent of a label's widget, so a pixel of the image has the
    // same origin as the controls' Left and Top. Grabbing renders the widget itself, so the window
    // need not be shown.
    QWidget* control = form().lblStatus->Widget();
    return control->parentWidget()->grab().toImage();
  }
};

TEST_F(MainWindowTest, WindowSettingsAreThoseStored) {
  EXPECT_EQ(form().Caption(), "Easy Paced Mode Tessmir Example");
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // further macro arguments.
  EXPECT_EQ(BoundsOf(form()), (Bounds{312, 132, 418, 409}));
  EXPECT_EQ(form().Color(), clTeal);
  EXPECT_EQ(form().Font(), (TFont{"MS Sans Serif", -11, 1, clWindowText, false, false, false, false}));
  EXPECT_EQ(form().PixelsPerInch(), 96);
  EXPECT_TRUE(form().Scaled());
  EXPECT_FALSE(form().Visible()) << "the run step shows the window, not its creation";
  EXPECT_EQ(Application->MainForm(), &form());
  EXPECT_EQ(Application->Title(), "tessmir-example");

  QWidget* window = form().Widget();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle().toStdString(), form().Caption());
  EXPECT_FALSE(window->windowIcon().isNull()) << "the stored icon";
  EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(32, 32)));
  // A plain top-level window: the system's own sizeable frame with its
  // menu, minimise and maximise boxes, unless hints narrow it down.
  const Qt::WindowFlags frame = window->windowFlags();
  // The masked bits are compared for equality because other window types, such as Qt::Dialog,
  // contain the Qt::Window bit too and would pass a plain flag test.
  EXPECT_EQ(frame & Qt::WindowType_Mask, Qt::Window);
  EXPECT_FALSE(frame.testFlag(Qt::FramelessWindowHint));
  if (frame.testFlag(Qt::CustomizeWindowHint)) {
    EXPECT_TRUE(frame.testFlag(Qt::WindowMinimizeButtonHint) && frame.testFlag(Qt::WindowMaximizeButtonHint) &&
                frame.testFlag(Qt::WindowSystemMenuHint));
  }
  EXPECT_EQ(window->windowState(), Qt::WindowNoState);
}

// One row for each control, by its place in kControls.
class StoredControl : public MainWindowTest, public ::testing::WithParamInterface<std::size_t> {};

// The parameter is both the row in the table and the place the control must have in Components and
// Controls. The two counts are asserted first, so the index is within range, and one control too
// many or too few fails every row.
TEST_P(StoredControl, IsCreatedInStoredOrderWithItsStoredBoundsAndStates) {
  ASSERT_EQ(form().ComponentCount(), static_cast<int>(std::size(kControls)));
  ASSERT_EQ(form().ControlCount(), static_cast<int>(std::size(kControls)));
  const int i = static_cast<int>(GetParam());
  const ControlAtStart& want = kControls[GetParam()];
  TControl* control = want.field(form());
  ASSERT_NE(control, nullptr) << "the field is not assigned";
  EXPECT_EQ(form().Components(i), control) << "created as number " << i + 1;
  EXPECT_EQ(form().Controls(i), control);
  EXPECT_EQ(control->Name(), want.name);
  EXPECT_EQ(control->Parent(), &form());
  EXPECT_EQ(control->Enabled(), want.enabled);

  // The size of such a label follows from the font in use, so the stored width and height are not
  // expected back. The caption, measured in the widget's own font, must fit inside the label
  // instead.
  if (want.sizedToText) {
    EXPECT_EQ(control->Left(), want.bounds.left);
    EXPECT_EQ(control->Top(), want.bounds.top);
    auto* label = dynamic_cast<TLabel*>(control);
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->AutoSize());
    const QFontMetrics metrics(label->Widget()->font());
    EXPECT_GE(label->Width(), metrics.horizontalAdvance(QString::fromStdString(label->Caption())));
    EXPECT_GE(label->Height(), metrics.height());
  } else {
    EXPECT_EQ(BoundsOf(*control), want.bounds);
    if (auto* label = dynamic_cast<TLabel*>(control)) {
      EXPECT_FALSE(label->AutoSize());
    }
  }

  // The cast gives null for a control that is not windowed. Rows without a tab place must give
  // null and all the others must not, so the table also fixes which controls can take part in
  // tabbing.
  auto* windowed = dynamic_cast<TWinControl*>(control);
  if (want.tabOrder == kNoTabPlace) {
    EXPECT_EQ(windowed, nullptr) << "a label takes no tab place";
  } else {
    ASSERT_NE(windowed, nullptr);
    EXPECT_EQ(windowed->TabOrder(), want.tabOrder);
  }

  // What is on the screen is where the control says it is.
  if (QWidget* widget = control->Widget()) {
    EXPECT_EQ(widget->geometry(), QRect(control->Left(), control->Top(), control->Width(), control->Height()));
    EXPECT_EQ(widget->isEnabled(), want.enabled);
  }
}

// The end of the range is exclusive: thirteen rows give the parameters 0 to 12. GoogleTest accepts
// only letters, digits and underscores in a test name, which the control names satisfy.
INSTANTIATE_TEST_SUITE_P(InStoredOrder, StoredControl, ::testing::Range<std::size_t>(0, std::size(kControls)),
                         [](const auto& info) { return std::string(kControls[info.param].name); });

// The blanks at the ends of the captions are part of what is expected; the paint probes further
// down look for background colour in exactly those places. The ampersand in the last caption marks
// the access key and is stored with the text.
TEST_F(MainWindowTest, TextsAtStart) {
  EXPECT_EQ(form().lblValue->Caption(), "");
  EXPECT_EQ(form().Label1->Caption(), " VENDRIAX ");
  EXPECT_EQ(form().Label2->Caption(), "Device Number : ");
  EXPECT_EQ(form().lblStatus->Caption(), "lblStatus");
  EXPECT_EQ(form().Label3->Caption(), "Analog Chan 0 Data: ");
  EXPECT_EQ(form().Init->Caption(), "Open Driver and Init Hardware");
  EXPECT_EQ(form().cmdReadDI->Caption(), "Read DI Chan 0");
  EXPECT_EQ(form().cmdReadAI->Caption(), "Acquire Buffer of AI");
  EXPECT_EQ(form().BitBtn1->Caption(), "&Close");
  EXPECT_EQ(form().BitBtn1->Kind(), TBitBtnKind::bkClose);

  EXPECT_EQ(form().ListBox1->Items()->Count(), 0);
  EXPECT_EQ(form().ListBox1->ItemHeight(), 13);
  EXPECT_EQ(form().ListBox1->ItemIndex(), -1);
}

// The entries come from FormCreate, while the text "0" is already there when the constructor has
// finished. ItemIndex and Text are therefore checked separately: the index shows that the filled
// list and the text agree.
TEST_F(MainWindowTest, DeviceListOffersZeroToFiveWithTheFirstSelected) {
  TComboBox& combo = *form().cmbDeviceNumber;
  std::vector<std::string> items;
  for (int i = 0; i < combo.Items()->Count(); ++i) items.push_back(combo.Items()->Strings(i));
  EXPECT_THAT(items, ElementsAreArray({"0", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(combo.ItemIndex(), 0);
  EXPECT_EQ(combo.Text(), "0");
  EXPECT_EQ(combo.Style(), TComboBoxStyle::csDropDown);
  EXPECT_EQ(combo.DropDownCount(), 8);
  EXPECT_EQ(combo.ItemHeight(), 13);
}

// A negative height is a character height in pixels, so -11 must be drawn 11 pixels high and -16
// must be drawn 16 high.
const TFont kBoldWhite11{"MS Sans Serif", -11, 1, clWhite, true, false, false, false};
const TFont kBoldWhite16{"MS Sans Serif", -16, 1, clWhite, true, false, false, false};

// One row holds what a control stores itself and what it takes from the window. The two parent
// flags are always compared; color and font say what value to expect besides.
struct ColoursAndFont {
  const char* name;
  TControl* (*field)(TfrmTessmir&);
  bool parentColor;
  TColor color;  // when not the parent's
  bool parentFont;
  std::optional<TFont> font;  // none: the window's
};
// Without a printer GoogleTest would show the raw bytes of the struct, function pointers included.
// It finds this overload by argument-dependent lookup, so it has to stay in the namespace of the
// type.
void PrintTo(const ColoursAndFont& row, std::ostream* out) { *out << row.name; }

class ControlColoursAndFont : public MainWindowTest, public ::testing::WithParamInterface<ColoursAndFont> {};

TEST_P(ControlColoursAndFont, AreThoseStoredOrInherited) {
  const ColoursAndFont& row = GetParam();
  TControl* control = row.field(form());
  const TFont font = row.font.value_or(form().Font());
  EXPECT_EQ(control->ParentColor(), row.parentColor);
  // Zero stands for "not compared". The row for Init, with parentColor false and color 0, checks
  // only that the flag is off. A row can therefore not ask for a colour whose value is 0.
  if (!row.parentColor && row.color != 0) {
    EXPECT_EQ(control->Color(), row.color);
  }
  EXPECT_EQ(control->ParentFont(), row.parentFont);
  EXPECT_EQ(control->Font(), font);
  // The font the control is drawn with: the stored character height in
  // pixels, and the stored weight.
  const QFontInfo drawn(control->Widget()->font());
  EXPECT_EQ(drawn.pixelSize(), -font.Height);
  EXPECT_EQ(drawn.bold(), font.Bold);
  EXPECT_EQ(drawn.family().toStdString(), "Liberation Sans") << "the stand-in the README names";
}

// Eleven of the thirteen controls are listed. SR_DI and SR_AI are left out because the test reads
// the font from the control's widget, and those two have no window at run time.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlColoursAndFont,
    ::testing::Values(
        ColoursAndFont{"lblValue", [](TfrmTessmir& f) -> TControl* { return f.lblValue; }, false, clHighlightText, true,
                       std::nullopt},
        ColoursAndFont{"Label1", [](TfrmTessmir& f) -> TControl* { return f.Label1; }, false, clRed, false,
                       kBoldWhite16},
        ColoursAndFont{"Label2", [](TfrmTessmir& f) -> TControl* { return f.Label2; }, true, 0, false, kBoldWhite11},
        ColoursAndFont{"lblStatus", [](TfrmTessmir& f) -> TControl* { return f.lblStatus; }, false, clWhite, true,
                       std::nullopt},
        ColoursAndFont{"Label3", [](TfrmTessmir& f) -> TControl* { return f.Label3; }, true, 0, false, kBoldWhite11},
        ColoursAndFont{"Init", [](TfrmTessmir& f) -> TControl* { return f.Init; }, false, 0, true, std::nullopt},
        ColoursAndFont{"cmdReadDI", [](TfrmTessmir& f) -> TControl* { return f.cmdReadDI; }, false, 0, true,
                       std::nullopt},
        ColoursAndFont{"cmdReadAI", [](TfrmTessmir& f) -> TControl* { return f.cmdReadAI; }, false, 0, true,
                       std::nullopt},
        ColoursAndFont{"ListBox1", [](TfrmTessmir& f) -> TControl* { return f.ListBox1; }, false, 0, true,
                       std::nullopt},
        ColoursAndFont{"cmbDeviceNumber", [](TfrmTessmir& f) -> TControl* { return f.cmbDeviceNumber; }, false, 0, true,
                       std::nullopt},
        ColoursAndFont{"BitBtn1", [](TfrmTessmir& f) -> TControl* { return f.BitBtn1; }, false, 0, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A point of the painted client area and the colour it must have.
struct PaintProbe {
  const char* name;
  // A function and not a fixed point, because some probes are placed relative to a label's width,
  // which is known only once the label has been laid out.
  QPoint (*where)(TfrmTessmir&);
  // Also a function: the rows are built before a test has created the application, and the palette
  // should be read only after that.
  QColor (*want)();
};
void PrintTo(const PaintProbe& row, std::ostream* out) { *out << row.name; }

// Turns an offset within a control into client coordinates: for lblValue at (264, 96), the offset
// (20, 8) gives (284, 104).
QPoint Inside(const TControl* c, int dx, int dy) { return QPoint(c->Left() + dx, c->Top() + dy); }
QColor Teal() { return Rgb(clTeal); }

class PaintedPoint : public MainWindowTest, public ::testing::WithParamInterface<PaintProbe> {};

// Comparing the names, such as #008080, leaves out alpha and the way a QColor stores its value,
// and makes a failure readable.
TEST_P(PaintedPoint, HasTheStoredColour) {
  const QPoint point = GetParam().where(form());
  EXPECT_EQ(Painted().pixelColor(point).name().toStdString(), GetParam().want().name().toStdString());
}

// Each point lies where no glyph is drawn, so a blended edge cannot disturb the exact comparison.
// (150, 300) is outside the bounds of every control, and (180, 20) in lblStatus is still inside
// its 185 x 25 area. The last two probes sit in a trailing blank, where a label with its parent's
// colour must show the window's teal.
INSTANTIATE_TEST_SUITE_P(
    LabelsAndWindow, PaintedPoint,
    ::testing::Values(PaintProbe{"WindowsEmptyArea", [](TfrmTessmir&) { return QPoint(150, 300); }, Teal},
                      PaintProbe{
                          "LblValueEmptyAndOpaque", [](TfrmTessmir& f) { return Inside(f.lblValue, 20, 8); },
                          [] { return QApplication::palette().color(QPalette::Active, QPalette::HighlightedText); }},
                      PaintProbe{"LblStatusAfterItsText", [](TfrmTessmir& f) { return Inside(f.lblStatus, 180, 20); },
                                 [] { return Rgb(clWhite); }},
                      PaintProbe{"Label1InItsLeadingBlank", [](TfrmTessmir& f) { return Inside(f.Label1, 1, 2); },
                                 [] { return Rgb(clRed); }},
                      PaintProbe{"Label2InItsTrailingBlank",
                                 [](TfrmTessmir& f) { return Inside(f.Label2, f.Label2->Width() - 2, 2); }, Teal},
                      PaintProbe{"Label3InItsTrailingBlank",
                                 [](TfrmTessmir& f) { return Inside(f.Label3, f.Label3->Width() - 2, 2); }, Teal}),
    [](const auto& info) { return std::string(info.param.name); });

// Text in the stored colours: white on the red and the teal labels, the
// window-text colour on the status line. Glyph edges are blended, so a pixel
// counts when it is near the colour.
TEST_F(MainWindowTest, LabelTextIsPaintedInTheStoredColours) {
  const QImage shot = Painted();
  auto countNear = [&shot](const TControl* c, const QColor& colour) {
    int n = 0;
    for (int y = c->Top(); y < c->Top() + c->Height(); ++y) {
      for (int x = c->Left(); x < c->Left() + c->Width(); ++x) {
        const QColor p = shot.pixelColor(x, y);
        // The sum of the three channel differences is compared with 96, and the result adds 0 or
        // 1. Against white, a grey of 230 differs by 75 and counts; the plain teal background
        // differs by 509 and pure red by 510, so neither does.
        n += std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                 std::abs(p.blue() - colour.blue()) <
             96;
      }
    }
    return n;
  };
  // The limits are low on purpose: the number of glyph pixels depends on font rendering, and the
  // test only has to tell drawn text from none.
  EXPECT_GT(countNear(form().Label1, Rgb(clWhite)), 20);
  EXPECT_GT(countNear(form().Label2, Rgb(clWhite)), 20);
  EXPECT_GT(countNear(form().Label3, Rgb(clWhite)), 20);
  const QColor windowText = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
  EXPECT_GT(countNear(form().lblStatus, windowText), 10);
}

struct FixedLabel {
  const char* name;
  TLabel* (*field)(TfrmTessmir&);
};
void PrintTo(const FixedLabel& row, std::ostream* out) { *out << row.name; }

class FixedSizeLabel : public MainWindowTest, public ::testing::WithParamInterface<FixedLabel> {};

// A long text would make a label that sizes itself grow and an empty one would make it shrink, so
// both directions are tried against the same starting bounds.
TEST_P(FixedSizeLabel, KeepsItsSizeWhateverItsText) {
  TLabel* label = GetParam().field(form());
  const Bounds before = BoundsOf(*label);
  label->SetCaption("a text much longer than the label is wide");
  EXPECT_EQ(BoundsOf(*label), before);
  label->SetCaption("");
  EXPECT_EQ(BoundsOf(*label), before);
}

// A real board's message, as the status line must show it whole somewhere.
constexpr char kLongMessage[] =
    "Device 1 (/dev/comedi0) cannot be opened: Permission denied: add your user to the group iocard (sudo "
    "adduser $USER iocard), then log in again";

TEST_P(FixedSizeLabel, OffersACutTextWholeAsItsTooltipAndDescription) {
  TLabel* label = GetParam().field(form());
  QWidget* widget = label->Widget();
  // Qt owns the interface and keeps it with the widget, so the test must not delete it.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  ASSERT_NE(accessible, nullptr);
  const Bounds before = BoundsOf(*label);
  label->SetCaption(kLongMessage);
  EXPECT_EQ(BoundsOf(*label), before) << "its designed size";
  EXPECT_EQ(widget->toolTip().toStdString(), kLongMessage);
  EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), kLongMessage);
  EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), kLongMessage);
  // A text that fits says nothing more.
  label->SetCaption("1");
  // QString treats null and empty as equal, so it does not matter which of the two the label
  // leaves behind.
  EXPECT_EQ(widget->toolTip(), QString());
  EXPECT_EQ(accessible->text(QAccessible::Description), QString());
  // Set a second time to show that the tooltip follows each change of text, and is not lost for
  // good once a short text has cleared it.
  label->SetCaption(kLongMessage);
  EXPECT_EQ(widget->toolTip().toStdString(), kLongMessage);
}

INSTANTIATE_TEST_SUITE_P(Labels, FixedSizeLabel,
                         ::testing::Values(FixedLabel{"lblValue", [](TfrmTessmir& f) { return f.lblValue; }},
                                           FixedLabel{"lblStatus", [](TfrmTessmir& f) { return f.lblStatus; }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, FormCreateRunsOnceTheConstructorHasReadEveryControl) {
  // A second window built by hand, as CreateForm builds one, so that the
  // create event can be watched between construction and its running.
  auto* other = new TfrmTessmir(Application);
  EXPECT_EQ(other->cmbDeviceNumber->Items()->Count(), 0) << "FormCreate ran inside the constructor";
  std::vector<std::string> missing;
  bool storedSettingsRead = false;
  // The bound handler is copied before the event is overwritten, so that the wrapper can still
  // pass the call on to it.
  const TNotifyEvent formCreate = other->OnCreate;
  ASSERT_TRUE(formCreate);
  other->OnCreate = [&](TObject* sender) {
    for (const ControlAtStart& c : kControls)
      if (!c.field(*other)) missing.push_back(c.name);
    // missing.empty() has to come first: it stops the evaluation before a field that is still null
    // would be dereferenced.
    storedSettingsRead = missing.empty() && other->cmbDeviceNumber->Text() == "0" &&
                         other->BitBtn1->Kind() == TBitBtnKind::bkClose && !other->cmdReadAI->Enabled();
    formCreate(sender);
  };
  other->AfterConstruction();
  EXPECT_THAT(missing, ::testing::IsEmpty());
  EXPECT_TRUE(storedSettingsRead);
  // The list was empty after the constructor and holds six entries now, which shows that the
  // handler taken from OnCreate is the one that fills it.
  EXPECT_EQ(other->cmbDeviceNumber->Items()->Count(), 6) << "the bound handler is FormCreate";
  // The counterpart of AfterConstruction, called while the object and its controls are still
  // whole.
  other->BeforeDestruction();
  delete other;
}

// Which control's widget holds the keyboard focus, by name.
std::string FocusedControl(TfrmTessmir& form) {
  QWidget* focus = QApplication::focusWidget();
  for (int i = 0; i < form.ControlCount(); ++i) {
    QWidget* widget = form.Controls(i)->Widget();
    // The focus may be on a child of the control's widget, such as the edit field of an editable
    // combo box, so ancestors count too. The texts returned when nothing matches contain
    // parentheses and cannot equal a control's name.
    if (widget && focus && (widget == focus || widget->isAncestorOf(focus))) return form.Controls(i)->Name();
  }
  return focus ? "(a widget of no control)" : "(none)";
}

std::vector<std::string> TabWalk(TfrmTessmir& form, int steps) {
  // The starting control is recorded before any key is sent, so the result holds steps + 1 names.
  // The key goes to the current focus widget, so there must be one: call this only while the
  // window is active.
  std::vector<std::string> visited{FocusedControl(form)};
  for (int i = 0; i < steps; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(FocusedControl(form));
  }
  return visited;
}

TEST_F(MainWindowTest, TabWalksTheStoredTabSequenceSkippingWhatCannotTakeFocus) {
  // Filled inside the loop, where the window is shown and can hold the focus, and compared after
  // the loop has ended.
  std::vector<std::string> atStart, withReadButtons;
  RunLoop([&] {
    QWidget* window = form().Widget();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) ADD_FAILURE() << "the window did not become active";
    // The read buttons are disabled at start, and the service-request
    // controls have no window to focus.
    atStart = TabWalk(form(), 4);
    form().cmdReadDI->SetEnabled(true);
    form().cmdReadAI->SetEnabled(true);
    form().Init->SetFocus();
    withReadButtons = TabWalk(form(), 6);
    // The close button ends the loop. Without this click RunLoop would wait for its watchdog,
    // which fails the test.
    form().BitBtn1->Click();
  });
  EXPECT_THAT(atStart, ElementsAreArray({"Init", "ListBox1", "cmbDeviceNumber", "BitBtn1", "Init"}));
  EXPECT_THAT(withReadButtons,
              ElementsAreArray({"Init", "cmdReadDI", "cmdReadAI", "ListBox1", "cmbDeviceNumber", "BitBtn1", "Init"}));
}

// --- The control objects ------------------------------------------------------

std::vector<Kind> KindsOf(const std::vector<recording::Call>& calls) {
  std::vector<Kind> out;
  for (const recording::Call& c : calls) out.push_back(c.kind);
  return out;
}

// The whole record is compared, not the part after a mark, so any call between the creation of the
// window and the end of the loop would show up as an extra entry.
TEST_F(MainWindowTest, BothControlObjectsAreCreatedWithTheWindowAndNothingElseHappensToThemUntilUsed) {
  ASSERT_EQ(recorder().InstanceCount(), 2);
  EXPECT_TRUE(srDI().Alive());
  EXPECT_TRUE(srAI().Alive());
  EXPECT_THAT(KindsOf(recorder().Calls()), ElementsAreArray({Kind::Create, Kind::Create}));

  // Showing the window activates neither: they have no window at run time.
  RunLoop([] { Application->Terminate(); });
  EXPECT_THAT(KindsOf(recorder().Calls()), ElementsAreArray({Kind::Create, Kind::Create}));
}

// A control object's first use, which activates it, and a later one.
struct FirstAndLaterUse {
  const char* name;
  // Objects are numbered from 1 in order of creation, as for GetInstance.
  int instance;
  void (*first)(TfrmTessmir&);
  void (*later)(TfrmTessmir&);
};
void PrintTo(const FirstAndLaterUse& row, std::ostream* out) { *out << row.name; }

class ControlObjectUse : public MainWindowTest, public ::testing::WithParamInterface<FirstAndLaterUse> {
 protected:
  // The calls use makes, each on this row's object.
  std::vector<recording::Call> CallsOf(void (*use)(TfrmTessmir&)) {
    const std::size_t mark = recorder().Mark();
    use(form());
    // A copy of the calls from the mark on, so the result does not change when a later use adds to
    // the record.
    std::vector<recording::Call> made(recorder().Calls().begin() + static_cast<std::ptrdiff_t>(mark),
                                      recorder().Calls().end());
    // Using one object must leave the other alone; a call on the wrong one is reported with its
    // description.
    for (const recording::Call& c : made) EXPECT_EQ(c.instance, GetParam().instance) << recording::Describe(c);
    return made;
  }
};

// Both uses run on the same window, and their order matters: the first must load the state, advise
// the sink and only then invoke, and the second relies on that activation and must add a single
// invoke.
TEST_P(ControlObjectUse, GetsItsStateBlockOnceBeforeItsFirstUse) {
  const std::vector<recording::Call> first = CallsOf(GetParam().first);
  EXPECT_THAT(KindsOf(first), ElementsAreArray({Kind::Load, Kind::Advise, Kind::Invoke}));
  // The expectation above does not end the test, so an empty list can get here, and first[0] must
  // not be read then.
  if (!first.empty()) {
    EXPECT_EQ(first[0].bytes, kStateBlock) << "the block as stored";
  }
  EXPECT_THAT(KindsOf(CallsOf(GetParam().later)), ElementsAreArray({Kind::Invoke}));
}

// One object is activated by reading a property and the other by calling a method, so activation
// is seen to depend on neither the object nor the kind of use.
INSTANTIATE_TEST_SUITE_P(Objects, ControlObjectUse,
                         ::testing::Values(FirstAndLaterUse{"SrAiPropertyReadThenWrite", 2,
                                                            [](TfrmTessmir& f) { f.SR_AI->Get_Res_result(); },
                                                            [](TfrmTessmir& f) { f.SR_AI->Set_Req_op(0); }},
                                           FirstAndLaterUse{"SrDiMethodThenTextRead", 1,
                                                            [](TfrmTessmir& f) { f.SR_DI->Refresh(); },
                                                            [](TfrmTessmir& f) { f.SR_DI->Get_Message(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two values differ so that a mix-up shows: if the fields were swapped, object 2 would receive
// 1 and object 1 would receive 2.
TEST_F(MainWindowTest, SrDiAndSrAiAreTheFirstAndSecondObjects) {
  const std::size_t mark = recorder().Mark();
  form().SR_DI->Set_Req_device(1);
  form().SR_AI->Set_Req_device(2);
  EXPECT_TRUE(
      recording::InvokesAre(recorder().InvokesSince(mark), {
                                                               {1, recording::PUT, dispid::Req_device, VT_I2, 1},
                                                               {2, recording::PUT, dispid::Req_device, VT_I2, 2},
                                                           }));
}

// --- The events --------------------------------------------------------------

// What the status line shows, on the screen.
std::string StatusShown(TfrmTessmir& form) {
  // The text is read from the widget and not from Caption, so a caption that was stored but never
  // passed on to the screen is noticed. The cast gives null if the widget is no QLabel.
  auto* label = qobject_cast<QLabel*>(form.lblStatus->Widget());
  return label ? label->text().toStdString() : "(no label)";
}

TEST_F(MainWindowTest, TheLayoutBindsSrAisEventsToTheirHandlersAndSrDisToNone) {
  EXPECT_TRUE(form().SR_AI->OnBufferFilled);
  EXPECT_TRUE(form().SR_AI->OnCriticalError);
  EXPECT_TRUE(form().SR_AI->OnDataLost);
  EXPECT_FALSE(form().SR_DI->OnBufferFilled);
  EXPECT_FALSE(form().SR_DI->OnCriticalError);
  EXPECT_FALSE(form().SR_DI->OnDataLost);

  // First use activates both, which advises their sinks.
  form().SR_DI->Get_Res_result();
  form().SR_AI->Get_Res_result();
  // Asserted because the checks on SR_DI below expect no effect; without a connected sink they
  // would pass without having tested anything.
  ASSERT_EQ(srAI().SinkCount(), 1);
  ASSERT_EQ(srDI().SinkCount(), 1);

  // Each event is raised in the same way on both objects. For a critical error the message is
  // shown as it is; for lost data the sample number, here 37, is put in front of it.
  const struct {
    const char* what;
    std::function<HRESULT(recording::Instance&)> raise;
    const char* shown;  // on SR_AI; SR_DI's events change nothing
  } events[] = {
      {"OnCriticalError",
       [](recording::Instance& c) { return c.RaiseCriticalError(1, 1, 1, 3, u"AI task 1 failed: it stopped"); },
       "AI task 1 failed: it stopped"},
      {"OnDataLost",
       [](recording::Instance& c) { return c.RaiseDataLost(2, 1, 1, 3, 0, 37, u"AI task 2 lost samples"); },
       "AI data lost from sample 37 on: AI task 2 lost samples"},
  };
  for (const auto& event : events) {
    SCOPED_TRACE(event.what);
    // Reset in every round, so that the text of the round before cannot satisfy a check. SR_DI
    // goes first, while "before" is still on the line, and SR_AI then replaces it.
    form().lblStatus->SetCaption("before");
    EXPECT_EQ(event.raise(srDI()), S_OK);
    EXPECT_EQ(StatusShown(form()), "before");
    EXPECT_EQ(event.raise(srAI()), S_OK);
    EXPECT_EQ(form().lblStatus->Caption(), event.shown);
    EXPECT_EQ(StatusShown(form()), event.shown);
  }
  // Neither event may add to the list or go through the error presenter; the status line is the
  // only place they report to.
  EXPECT_EQ(form().ListBox1->Items()->Count(), 0);
  EXPECT_THAT(shown(), ::testing::IsEmpty());
}

}  // namespace
