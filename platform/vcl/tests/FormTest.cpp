// SPDX-License-Identifier: MIT
// Forms in the message loop: creation and destruction order, the ways of
// closing, keys that must do nothing, scrolling and the tab sequence.
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <functional>

#include "platform/com/Apartment.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/tests/TestSupport.h"

namespace vcltest {
namespace {

// These tests drive a real form through the application's message loop and check what it did after
// the loop has ended. Most hand RunForm a function that works on the form, copies what it sees
// into local variables and finally closes the form. The expectations follow afterwards and use
// those copies, because the form is destroyed by then. Many of the locals start at values such as
// -1 or false, so a function that never ran cannot pass for a success.
class FormTest : public AppTest {};

// The life of a form that one way or another was closed once.
const std::vector<std::string> kClosedOnce{
    "FormCreate probes=2", "Run ended, window hidden", "FormDestroy hidden probes=2",
    "~Probe2 with COM",    "~Probe1 with COM",
};

// One way of closing the form. The function runs inside the message loop and only has to set the
// closing going; the test checks the rest.
struct ClosePath {
  const char* name;
  std::function<void(TTestForm&)> close;
};
// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const ClosePath& c, std::ostream* out) { *out << c.name; }

class CloseTest : public FormTest, public ::testing::WithParamInterface<ClosePath> {};

// Every path has to leave the same journal, kClosedOnce. Comparing the whole list catches a second
// FormDestroy or a wrong order as well as a missing step.
TEST_P(CloseTest, EndsTheLoopThenDestroysTheFormOnceWithItsControlsAlive) {
  TTestForm* form = nullptr;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    // Queued before Run, so it fires once the loop is turning. The pointer is captured by
    // reference and has been filled in by CreateForm when it is used.
    QTimer::singleShot(0, [&] { GetParam().close(*form); });
    Application->Run();
    // The form outlives Run and is destroyed later, which is why its widget can still be asked
    // here and why this entry comes before "FormDestroy" in the expected journal.
    Journal().push_back(std::string("Run ended, window ") + (form->Widget()->isVisible() ? "shown" : "hidden"));
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(watchdogFired);
  EXPECT_EQ(Journal(), kClosedOnce);
  EXPECT_EQ(com::Apartment::Current(), nullptr) << "COM is uninitialised after the form is gone";
  EXPECT_TRUE(shown.empty());
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and contain letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(
    Paths, CloseTest,
    ::testing::Values(ClosePath{"CloseButtonClicked",
                                [](TTestForm& form) { QTest::mouseClick(form.CloseButton->Widget(), Qt::LeftButton); }},
                      ClosePath{"AltC",
                                [](TTestForm& form) {
                                  Activate(form);
                                  QTest::keyClick(form.Widget(), Qt::Key_C, Qt::AltModifier);
                                }},
                      ClosePath{"AltShiftC",
                                [](TTestForm& form) {
                                  Activate(form);
                                  QTest::keyClick(form.Widget(), Qt::Key_C, Qt::AltModifier | Qt::ShiftModifier);
                                }},
                      ClosePath{"AltShiftCInTheComboBox",
                                [](TTestForm& form) {
                                  Activate(form);
                                  // The key goes to the widget that has the focus, not to the
                                  // window, so the shortcut must work although the combo box is
                                  // the first to see it.
                                  form.Combo->SetFocus();
                                  QTest::keyClick(QApplication::focusWidget(), Qt::Key_C,
                                                  Qt::AltModifier | Qt::ShiftModifier);
                                }},
                      ClosePath{"CloseBox", [](TTestForm& form) { form.Widget()->windowHandle()->close(); }},
                      ClosePath{"AltF4",
                                [](TTestForm& form) {
                                  Activate(form);
                                  QTest::keyClick(form.Widget(), Qt::Key_F4, Qt::AltModifier);
                                }},
                      ClosePath{"CloseFromAHandler",
                                [](TTestForm& form) {
                                  // The form is closed from within its own button's click, so
                                  // Click still has to return through the button and the form
                                  // afterwards. Neither may be destroyed before that.
                                  form.onClick = [&form] { form.Close(); };
                                  form.Button1->Click();
                                }}),
    [](const auto& info) { return info.param.name; });

TEST_F(FormTest, EnterAndEscapeLeaveTheWindowOpenAndPressNoButton) {
  TTestForm* form = nullptr;
  bool openAfterKeys = false;
  int clicks = -1;
  const int exitCode = RunForm(form, [&](TTestForm& f) {
    Activate(f);
    // Each key is sent twice, to the focused widget and to the window itself, as a default or
    // cancel button could react to either. That makes 4 controls by 3 keys by 2 targets, 24 key
    // presses.
    for (TWinControl* focus : std::initializer_list<TWinControl*>{f.Button1, f.CloseButton, f.Combo, f.List}) {
      focus->SetFocus();
      for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QTest::keyClick(f.Widget(), key);
      }
    }
    // A fixed wait, as it checks that nothing happens: an Alt+C or click
    // that arrives late would still close the window or press a button.
    QTest::qWait(150);
    // Both results are taken before Close, which would hide the window and end the program anyway.
    openAfterKeys = f.Widget()->isVisible() && !Application->Terminated();
    clicks = f.clicks;
    f.Close();
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(openAfterKeys);
  EXPECT_EQ(clicks, 0) << "Enter pressed a button";
  EXPECT_TRUE(shown.empty());
}

TEST_F(FormTest, MnemonicPressesItsButtonAndADisabledButtonIgnoresClicks) {
  TTestForm* form = nullptr;
  int clicksByMnemonic = -1, clicksWhenDisabled = -1;
  RunForm(form, [&](TTestForm& f) {
    Activate(f);
    QTest::keyClick(f.Widget(), Qt::Key_G, Qt::AltModifier);
    // The click follows the key press with a delay, so the count is read only after waiting for
    // it.
    WaitFor([&] { return f.clicks > 0; });
    clicksByMnemonic = f.clicks;
    f.Button1->SetEnabled(false);
    // A click made by the program and one made by the mouse take different ways to the handler,
    // and the disabled button has to ignore both.
    f.Button1->Click();
    QTest::mouseClick(f.Button1->Widget(), Qt::LeftButton);
    clicksWhenDisabled = f.clicks - clicksByMnemonic;
    f.Close();
  });
  EXPECT_EQ(clicksByMnemonic, 1);
  EXPECT_EQ(clicksWhenDisabled, 0);
}

// Alt with the underlined letter presses the button whether Shift is held
// or not, the letter that the caption underlines now, and only while the
// button can be pressed.
TEST_F(FormTest, MnemonicMatchesItsLetterInEitherCase) {
  // One key press and the number of clicks it must cause. The function in before changes the form
  // first, and its change lasts for the presses that follow.
  struct Press {
    const char* what;
    std::function<void(TTestForm&)> before;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int clicks;
  };
  // These return functions that keep their argument by value, since they are called long after the
  // helper itself has returned.
  const auto caption = [](const char* text) { return [text](TTestForm& f) { f.Button1->SetCaption(text); }; };
  const auto enabled = [](bool on) { return [on](TTestForm& f) { f.Button1->SetEnabled(on); }; };
  const auto nothing = [](TTestForm&) {};
  const Qt::KeyboardModifiers alt = Qt::AltModifier, altShift = Qt::AltModifier | Qt::ShiftModifier;
  // The order counts, because all presses work on one form. The two rows for the letter O change
  // nothing themselves and rely on the caption "G&o" set by the row before them, and the button
  // stays disabled until the row that enables it again.
  const Press presses[] = {
      {"Alt+G", nothing, Qt::Key_G, alt, 1},
      {"Alt+Shift+G", nothing, Qt::Key_G, altShift, 1},
      {"Shift+G", nothing, Qt::Key_G, Qt::ShiftModifier, 0},
      {"Alt+Shift+G, disabled", enabled(false), Qt::Key_G, altShift, 0},
      {"Alt+Shift+G, enabled again", enabled(true), Qt::Key_G, altShift, 1},
      {"Alt+Shift+G after G&o", caption("G&o"), Qt::Key_G, altShift, 0},
      {"Alt+Shift+O after G&o", nothing, Qt::Key_O, altShift, 1},
      {"Alt+O after G&o", nothing, Qt::Key_O, alt, 1},
      {"Alt+Shift+O after Go", caption("Go"), Qt::Key_O, altShift, 0},
      // Two buttons of one letter: the letter moves the focus, presses none.
      {"Alt+Shift+G shared",
       [](TTestForm& f) {
         f.Button1->SetCaption("&Go");
         f.Button2->SetCaption("&Gone");
       },
       Qt::Key_G, altShift, 0},
  };
  TTestForm* form = nullptr;
  std::vector<std::pair<std::string, int>> seen;
  RunForm(form, [&](TTestForm& f) {
    Activate(f);
    for (const Press& press : presses) {
      press.before(f);
      // Clicks add up over the whole run, so each press is measured from the count just before it.
      const int before = f.clicks;
      QTest::keyClick(f.Widget(), press.key, press.modifiers);
      // A mnemonic clicks once the button has been shown down for a moment.
      WaitFor([&] { return f.clicks > before; }, std::chrono::milliseconds(400));
      seen.emplace_back(press.what, f.clicks - before);
    }
    f.Close();
  });
  // Comparing the lists whole names the press that went wrong, and an empty list from a form that
  // never ran fails too.
  std::vector<std::pair<std::string, int>> expected;
  for (const Press& press : presses) expected.emplace_back(press.what, press.clicks);
  EXPECT_EQ(seen, expected);
}

TEST_F(FormTest, HandlerErrorsGoToTheDefaultHandlerAndTheProgramGoesOn) {
  // Set before the form exists, because its creation handler runs while it is being made.
  TTestForm::throwInCreate = true;
  TTestForm::throwInDestroy = true;
  TTestForm* form = nullptr;
  const int exitCode = RunForm(form, [&](TTestForm& f) {
    f.onClick = [] { throw EOleException("Board busy", DISP_E_EXCEPTION, "SR"); };
    QTest::mouseClick(f.Button1->Widget(), Qt::LeftButton);
    f.Close();
  });
  EXPECT_EQ(exitCode, 0);
  // Stops here on any other count, since the lines below index the entries. Their order is that of
  // the form's life: creation, click, destruction.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].message, "create failed");
  EXPECT_EQ(shown[1].message, "Board busy");
  EXPECT_EQ(shown[2].message, "destroy failed");
  for (const ShownError& error : shown) EXPECT_EQ(error.title, "vcl-probe");
  // Destruction went on after OnDestroy failed.
  EXPECT_EQ(Journal(), std::vector<std::string>({"FormDestroy throws", "~Probe2 with COM", "~Probe1 with COM"}));
}

TEST_F(FormTest, SmallWindowScrollsAndNoControlMoves) {
  TTestForm* form = nullptr;
  struct Seen {
    bool horizontal, vertical;
  };
  std::vector<Seen> bars;
  bool controlsStayed = true;
  bool focusKept = false;
  RunForm(form, [&](TTestForm& f) {
    // The positions at the start, for controls that have a widget. The check below walks the
    // controls in the same order and skips the same ones, so its counter n matches these entries.
    std::vector<QRect> placed;
    for (int i = 0; i < f.ControlCount(); ++i)
      if (QWidget* w = f.Controls(i)->Widget()) placed.push_back(w->geometry());
    // Once the window has the size asked for and the layout requests that
    // this posts are handled, the scroll area (made when first needed) and
    // its bars are settled.
    auto check = [&](auto resize, auto sized) {
      resize();
      EXPECT_TRUE(QTest::qWaitFor(sized)) << "the window did not take its size";
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      // Finding no scroll area counts as having no bars.
      auto* scroller = f.Widget()->findChild<QScrollArea*>();
      bars.push_back({scroller && scroller->horizontalScrollBar()->isVisible(),
                      scroller && scroller->verticalScrollBar()->isVisible()});
      std::size_t n = 0;
      for (int i = 0; i < f.ControlCount(); ++i)
        if (QWidget* w = f.Controls(i)->Widget()) controlsStayed = controlsStayed && w->geometry() == placed[n++];
    };
    Activate(f);
    f.Button2->SetFocus();
    // The inner function takes width and height by value because it is called after sizeIs has
    // returned.
    const auto sizeIs = [&](int width, int height) {
      return [&f, width, height] { return f.Widget()->size() == QSize(width, height); };
    };
    check([&] { f.Widget()->resize(150, 120); }, sizeIs(150, 120));
    // The controls moved into the scroll area: focus and tab order stay.
    focusKept = f.Button2->Focused();
    // Tab is pressed only if Button2 kept the focus. Button2 is at place 3 of the tab order and
    // List at 4, so List must be next.
    if (focusKept) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    focusKept = focusKept && f.List->Focused();
    check([&] { f.Widget()->resize(700, 600); }, sizeIs(700, 600));
    check([&] { f.Widget()->showMaximized(); },
          [&] {
            // The state can change before the size does, so both are awaited. The frame is
            // measured, as the available area has to hold the title bar and borders too.
            const QRect area = f.Widget()->screen()->availableGeometry();
            return f.Widget()->isMaximized() && f.Widget()->frameGeometry().size() == area.size();
          });
    f.Close();
  });
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_TRUE(bars[0].horizontal && bars[0].vertical) << "smaller than its controls: both bars";
  EXPECT_FALSE(bars[1].horizontal || bars[1].vertical) << "larger: no bars";
  EXPECT_FALSE(bars[2].horizontal || bars[2].vertical) << "maximised: no bars";
  EXPECT_TRUE(controlsStayed);
  EXPECT_TRUE(focusKept) << "the focused control keeps the focus, and Tab its order, when the window starts scrolling";
}

TEST_F(FormTest, TabFollowsTabOrderAndSkipsControlsWithoutAWindow) {
  TTestForm* form = nullptr;
  std::vector<int> places;
  std::vector<std::string> visited;
  std::string afterMove;
  int button1Place = -1;
  RunForm(form, [&](TTestForm& f) {
    // Listed in the expected tab order, so the places read must come out as 0 to 6.
    for (TWinControl* c :
         std::initializer_list<TWinControl*>{f.Probe1, f.Button1, f.Probe2, f.Button2, f.List, f.Combo, f.CloseButton})
      places.push_back(c->TabOrder());
    Activate(f);
    // Gives the name of the focused control, or "none". The return type is spelled out because the
    // two returns have different types.
    auto focused = [&f]() -> std::string {
      for (int i = 0; i < f.ControlCount(); ++i)
        if (auto* c = dynamic_cast<TWinControl*>(f.Controls(i)); c && c->Focused()) return c->Name();
      return "none";
    };
    visited.push_back(focused());
    // Five Tabs visit the other three controls, reach CloseButton and wrap round to Button1.
    // Places 0 and 2 belong to the probes, which never show up.
    for (int i = 0; i < 5; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited.push_back(focused());
    }
    // Moving a control to another place moves the others along.
    f.CloseButton->SetTabOrder(1);
    // CloseButton goes from place 6 to 1, which pushes Button1 from 1 to 2.
    button1Place = f.Button1->TabOrder();
    f.CloseButton->SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    afterMove = focused();
    f.Close();
  });
  EXPECT_EQ(places, std::vector<int>({0, 1, 2, 3, 4, 5, 6})) << "the probes take their places by creation";
  EXPECT_EQ(visited, std::vector<std::string>({"Button1", "Button2", "List", "Combo", "CloseButton", "Button1"}));
  EXPECT_EQ(button1Place, 2);
  EXPECT_EQ(afterMove, "Button1");
}

}  // namespace
}  // namespace vcltest
