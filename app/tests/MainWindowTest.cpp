// The main window as the program creates it: its own settings, its thirteen
// controls with their states at start, and the order in which they and the
// control objects come to life.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "app/tests/MainFormFixture.h"
#include "testing/ExpectedCalls.h"

namespace {

using recording::Kind;
using ::testing::ElementsAreArray;
namespace dispid = quorvane::dispid;

struct Bounds {
  int left, top, width, height;
  friend bool operator==(const Bounds&, const Bounds&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Bounds& b) {
    return out << "(" << b.left << ", " << b.top << ", " << b.width << " x " << b.height << ")";
  }
};
Bounds BoundsOf(const TControl& c) { return {c.Left(), c.Top(), c.Width(), c.Height()}; }

constexpr int kNoTabPlace = -1;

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
    {"lblStatus", [](TfrmTessmir& f) -> TControl* { return f.lblStatus; }, {56, 208, 185, 25}, false, true,
     kNoTabPlace},
    {"Label3", [](TfrmTessmir& f) -> TControl* { return f.Label3; }, {256, 128, 123, 13}, true, true, kNoTabPlace},
    {"SR_DI", [](TfrmTessmir& f) -> TControl* { return f.SR_DI; }, {8, 48, 32, 32}, false, true, 0},
    {"Init", [](TfrmTessmir& f) -> TControl* { return f.Init; }, {64, 48, 177, 25}, false, true, 1},
    {"cmdReadDI", [](TfrmTessmir& f) -> TControl* { return f.cmdReadDI; }, {64, 96, 177, 25}, false, false, 2},
    {"SR_AI", [](TfrmTessmir& f) -> TControl* { return f.SR_AI; }, {8, 88, 32, 32}, false, true, 3},
    {"cmdReadAI", [](TfrmTessmir& f) -> TControl* { return f.cmdReadAI; }, {64, 144, 177, 25}, false, false, 4},
    {"ListBox1", [](TfrmTessmir& f) -> TControl* { return f.ListBox1; }, {264, 144, 73, 161}, false, true, 5},
    {"cmbDeviceNumber", [](TfrmTessmir& f) -> TControl* { return f.cmbDeviceNumber; }, {264, 48, 49, 21}, false, true,
     6},
    {"BitBtn1", [](TfrmTessmir& f) -> TControl* { return f.BitBtn1; }, {328, 336, 65, 33}, false, true, 7},
};

const std::vector<std::byte> kStateBlock = [] {
  const std::array<unsigned, 17> bytes{0x00, 0x00, 0x04, 0x00, 0xE5, 0x02, 0x00, 0x00, 0xE5,
                                       0x02, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01};
  std::vector<std::byte> out;
  for (unsigned b : bytes) out.push_back(static_cast<std::byte>(b));
  return out;
}();

QColor Rgb(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

class MainWindowTest : public MainFormFixture {
 protected:
  void SetUp() override { StartProgram(); }

  TfrmTessmir& form() const { return *frmTessmir; }

  // The form's client area as it paints, in client coordinates.
  QImage Painted() const {
    QWidget* control = form().lblStatus->Widget();
    return control->parentWidget()->grab().toImage();
  }
};

TEST_F(MainWindowTest, WindowSettingsAreThoseStored) {
  EXPECT_EQ(form().Caption(), "Easy Paced Mode Tessmir Example");
  EXPECT_EQ(BoundsOf(form()), (Bounds{312, 132, 418, 409}));
  EXPECT_EQ(form().Position(), TPosition::poDesigned);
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
  EXPECT_EQ(frame & Qt::WindowType_Mask, Qt::Window);
  EXPECT_FALSE(frame.testFlag(Qt::FramelessWindowHint));
  if (frame.testFlag(Qt::CustomizeWindowHint)) {
    EXPECT_TRUE(frame.testFlag(Qt::WindowMinimizeButtonHint) && frame.testFlag(Qt::WindowMaximizeButtonHint) &&
                frame.testFlag(Qt::WindowSystemMenuHint));
  }
  EXPECT_EQ(window->windowState(), Qt::WindowNoState);
}

TEST_F(MainWindowTest, ControlsAreCreatedInStoredOrderWithTheirStoredBoundsAndStates) {
  ASSERT_EQ(form().ComponentCount(), static_cast<int>(std::size(kControls)));
  ASSERT_EQ(form().ControlCount(), static_cast<int>(std::size(kControls)));
  for (int i = 0; i < form().ComponentCount(); ++i) {
    const ControlAtStart& want = kControls[i];
    SCOPED_TRACE(want.name);
    TControl* control = want.field(form());
    ASSERT_NE(control, nullptr) << "the field is not assigned";
    EXPECT_EQ(form().Components(i), control) << "created as number " << i + 1;
    EXPECT_EQ(form().Controls(i), control);
    EXPECT_EQ(control->Name(), want.name);
    EXPECT_EQ(control->Parent(), &form());
    EXPECT_EQ(control->Enabled(), want.enabled);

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
}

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

TEST_F(MainWindowTest, ColoursAndFontsAreThoseStoredOrInherited) {
  const TFont windowFont = form().Font();
  const TFont boldWhite11{"MS Sans Serif", -11, 1, clWhite, true, false, false, false};
  const TFont boldWhite16{"MS Sans Serif", -16, 1, clWhite, true, false, false, false};
  struct Row {
    TControl* control;
    bool parentColor;
    TColor color;  // when not the parent's
    bool parentFont;
    TFont font;
  };
  const Row rows[] = {
      {form().lblValue, false, clHighlightText, true, windowFont},
      {form().Label1, false, clRed, false, boldWhite16},
      {form().Label2, true, 0, false, boldWhite11},
      {form().lblStatus, false, clWhite, true, windowFont},
      {form().Label3, true, 0, false, boldWhite11},
      {form().Init, false, 0, true, windowFont},
      {form().cmdReadDI, false, 0, true, windowFont},
      {form().cmdReadAI, false, 0, true, windowFont},
      {form().ListBox1, false, 0, true, windowFont},
      {form().cmbDeviceNumber, false, 0, true, windowFont},
      {form().BitBtn1, false, 0, true, windowFont},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control->Name());
    EXPECT_EQ(row.control->ParentColor(), row.parentColor);
    if (!row.parentColor && row.color != 0) {
      EXPECT_EQ(row.control->Color(), row.color);
    }
    EXPECT_EQ(row.control->ParentFont(), row.parentFont);
    EXPECT_EQ(row.control->Font(), row.font);
    // The font the control is drawn with: the stored character height in
    // pixels, and the stored weight.
    const QFontInfo drawn(row.control->Widget()->font());
    EXPECT_EQ(drawn.pixelSize(), -row.font.Height);
    EXPECT_EQ(drawn.bold(), row.font.Bold);
    EXPECT_EQ(drawn.family().toStdString(), "Liberation Sans") << "the stand-in the README names";
  }
}

TEST_F(MainWindowTest, LabelsPaintTheirBackgroundsAndTheWindowItsColour) {
  const QImage shot = Painted();
  const QColor teal = Rgb(clTeal);
  const QColor highlightText = QApplication::palette().color(QPalette::Active, QPalette::HighlightedText);
  auto at = [&shot](int x, int y) { return shot.pixelColor(x, y); };
  auto inside = [](const TControl* c, int dx, int dy) { return QPoint(c->Left() + dx, c->Top() + dy); };

  struct Probe {
    const char* what;
    QPoint point;
    QColor want;
  };
  const Probe probes[] = {
      {"the window's empty area", {150, 300}, teal},
      {"lblValue, empty and opaque", inside(form().lblValue, 20, 8), highlightText},
      {"lblStatus after its text", inside(form().lblStatus, 180, 20), Rgb(clWhite)},
      {"Label1 in its leading blank", inside(form().Label1, 1, 2), Rgb(clRed)},
      {"Label2 in its trailing blank", inside(form().Label2, form().Label2->Width() - 2, 2), teal},
      {"Label3 in its trailing blank", inside(form().Label3, form().Label3->Width() - 2, 2), teal},
  };
  for (const Probe& p : probes) {
    EXPECT_EQ(at(p.point.x(), p.point.y()).name().toStdString(), p.want.name().toStdString()) << p.what;
  }

  // Text in the stored colours: white on the red and the teal labels, the
  // window-text colour on the status line. Glyph edges are blended, so a
  // pixel counts when it is near the colour.
  auto countNear = [&shot](const TControl* c, const QColor& colour) {
    int n = 0;
    for (int y = c->Top(); y < c->Top() + c->Height(); ++y) {
      for (int x = c->Left(); x < c->Left() + c->Width(); ++x) {
        const QColor p = shot.pixelColor(x, y);
        n += std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                 std::abs(p.blue() - colour.blue()) < 96;
      }
    }
    return n;
  };
  EXPECT_GT(countNear(form().Label1, Rgb(clWhite)), 20);
  EXPECT_GT(countNear(form().Label2, Rgb(clWhite)), 20);
  EXPECT_GT(countNear(form().Label3, Rgb(clWhite)), 20);
  const QColor windowText = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
  EXPECT_GT(countNear(form().lblStatus, windowText), 10);
}

TEST_F(MainWindowTest, FixedLabelsKeepTheirSizeWhateverTheirText) {
  for (TLabel* label : {form().lblValue, form().lblStatus}) {
    SCOPED_TRACE(label->Name());
    const Bounds before = BoundsOf(*label);
    label->SetCaption("a text much longer than the label is wide");
    EXPECT_EQ(BoundsOf(*label), before);
    label->SetCaption("");
    EXPECT_EQ(BoundsOf(*label), before);
  }
}

TEST_F(MainWindowTest, FormCreateRunsOnceTheConstructorHasReadEveryControl) {
  // A second window built by hand, as CreateForm builds one, so that the
  // create event can be watched between construction and its running.
  auto* other = new TfrmTessmir(Application);
  EXPECT_EQ(other->cmbDeviceNumber->Items()->Count(), 0) << "FormCreate ran inside the constructor";
  std::vector<std::string> missing;
  bool storedSettingsRead = false;
  const TNotifyEvent formCreate = other->OnCreate;
  ASSERT_TRUE(formCreate);
  other->OnCreate = [&](TObject* sender) {
    for (const ControlAtStart& c : kControls)
      if (!c.field(*other)) missing.push_back(c.name);
    storedSettingsRead = missing.empty() && other->cmbDeviceNumber->Text() == "0" &&
                         other->BitBtn1->Kind() == TBitBtnKind::bkClose && !other->cmdReadAI->Enabled();
    formCreate(sender);
  };
  other->AfterConstruction();
  EXPECT_THAT(missing, ::testing::IsEmpty());
  EXPECT_TRUE(storedSettingsRead);
  EXPECT_EQ(other->cmbDeviceNumber->Items()->Count(), 6) << "the bound handler is FormCreate";
  other->BeforeDestruction();
  delete other;
}

// Which control's widget holds the keyboard focus, by name.
std::string FocusedControl(TfrmTessmir& form) {
  QWidget* focus = QApplication::focusWidget();
  for (int i = 0; i < form.ControlCount(); ++i) {
    QWidget* widget = form.Controls(i)->Widget();
    if (widget && focus && (widget == focus || widget->isAncestorOf(focus))) return form.Controls(i)->Name();
  }
  return focus ? "(a widget of no control)" : "(none)";
}

std::vector<std::string> TabWalk(TfrmTessmir& form, int steps) {
  std::vector<std::string> visited{FocusedControl(form)};
  for (int i = 0; i < steps; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(FocusedControl(form));
  }
  return visited;
}

TEST_F(MainWindowTest, TabWalksTheStoredTabSequenceSkippingWhatCannotTakeFocus) {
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

TEST_F(MainWindowTest, BothControlObjectsAreCreatedWithTheWindowAndNothingElseHappensToThemUntilUsed) {
  ASSERT_EQ(recorder().InstanceCount(), 2);
  EXPECT_TRUE(srDI().Alive());
  EXPECT_TRUE(srAI().Alive());
  EXPECT_THAT(KindsOf(recorder().Calls()), ElementsAreArray({Kind::Create, Kind::Create}));

  // Showing the window activates neither: they have no window at run time.
  RunLoop([] { Application->Terminate(); });
  EXPECT_THAT(KindsOf(recorder().Calls()), ElementsAreArray({Kind::Create, Kind::Create}));
}

TEST_F(MainWindowTest, EachControlGetsItsStateBlockOnceBeforeItsFirstUse) {
  struct Use {
    const char* what;
    int instance;
    bool first;
    void (*use)(TfrmTessmir&);
  };
  const Use uses[] = {
      {"a property read on SR_AI", 2, true, [](TfrmTessmir& f) { f.SR_AI->Get_Res_result(); }},
      {"a property write on SR_AI", 2, false, [](TfrmTessmir& f) { f.SR_AI->Set_Req_op(0); }},
      {"a method on SR_DI", 1, true, [](TfrmTessmir& f) { f.SR_DI->Refresh(); }},
      {"a text read on SR_DI", 1, false, [](TfrmTessmir& f) { f.SR_DI->Get_Message(); }},
  };
  for (const Use& use : uses) {
    SCOPED_TRACE(use.what);
    const std::size_t mark = recorder().Mark();
    use.use(form());
    std::vector<recording::Call> made(recorder().Calls().begin() + static_cast<std::ptrdiff_t>(mark),
                                      recorder().Calls().end());
    for (const recording::Call& c : made) EXPECT_EQ(c.instance, use.instance) << recording::Describe(c);
    if (use.first) {
      EXPECT_THAT(KindsOf(made), ElementsAreArray({Kind::Load, Kind::Advise, Kind::Invoke}));
      if (!made.empty()) {
        EXPECT_EQ(made[0].bytes, kStateBlock) << "the block as stored";
      }
    } else {
      EXPECT_THAT(KindsOf(made), ElementsAreArray({Kind::Invoke}));
    }
  }
}

TEST_F(MainWindowTest, SrDiAndSrAiAreTheFirstAndSecondObjects) {
  const std::size_t mark = recorder().Mark();
  form().SR_DI->Set_Req_device(1);
  form().SR_AI->Set_Req_device(2);
  EXPECT_TRUE(recording::InvokesAre(recorder().InvokesSince(mark),
                                    {
                                        {1, recording::PUT, dispid::Req_device, VT_I2, 1},
                                        {2, recording::PUT, dispid::Req_device, VT_I2, 2},
                                    }));
}

}  // namespace
