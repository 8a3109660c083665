// SPDX-License-Identifier: MIT
// The controls outside the loop: labels' sizes and colours, fonts, buttons,
// the close glyph, list and combo boxes, and form scaling.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <cstring>

#include "platform/vcl/internal/Resources.h"
#include "platform/vcl/tests/TestSupport.h"

namespace vcltest {
namespace {

// Builds a fresh form for a test, changes its controls through their own interface and then reads
// the Qt widget behind them, so that control and widget are shown to agree. The expected sizes,
// colours, captions and list contents come from how the form is designed, and tests compare
// readings before and after a change. Combo box typing is tested twice: directly on the widgets,
// and through a table of key sequences that ComboOperator sends to the focused window. Those
// sequences need the form shown, activated and the box focused before the first key, and a wait
// whenever the list opens or closes.
class ControlsTest : public AppTest {
 protected:
  // The form is made after the base's set-up and released before its tear-down, so it lives wholly
  // inside what the base provides. Keep the two orders mirrored.
  void SetUp() override {
    AppTest::SetUp();
    form = std::make_unique<TTestForm>(nullptr);
  }
  void TearDown() override {
    form.reset();
    AppTest::TearDown();
  }
  std::unique_ptr<TTestForm> form;
};

// Both helpers dereference Widget(), so they are only for controls that have one. The text colour
// is read from the Active group by name, so it does not depend on whether the window is active at
// the time.
QColor Background(const TControl& c) { return c.Widget()->palette().color(QPalette::Window); }
QColor TextColour(const TControl& c) { return c.Widget()->palette().color(QPalette::Active, QPalette::WindowText); }

TEST_F(ControlsTest, LabelSizedToItsTextFollowsCaptionAndFont) {
  TLabel& sized = *form->Sized;
  EXPECT_NE(sized.Width(), 90) << "the stored width is the design's; the label fits its text";
  // These are the baseline for the comparisons below; exact pixels are not tested, as they depend
  // on the installed font.
  const int shortWidth = sized.Width(), height = sized.Height();
  EXPECT_GT(shortWidth, 0);
  sized.SetCaption("Sized, and then some more");
  EXPECT_GT(sized.Width(), shortWidth);
  EXPECT_EQ(sized.Height(), height);
  EXPECT_GT(form->Own->Height(), height) << "a 16 pixel font needs a taller label than an 11 pixel one";
  EXPECT_EQ(sized.Widget()->size(), QSize(sized.Width(), sized.Height()));
  const int longWidth = sized.Width();
  TFont bigger = sized.Font();
  // A negative Height is the character height in pixels, so this asks for 16 pixels where the
  // label had the form's 11.
  bigger.Height = -16;
  sized.SetFont(bigger);
  EXPECT_GT(sized.Height(), height) << "measured again for the new font, not remembered";
  EXPECT_GT(sized.Width(), longWidth);
  sized.SetCaption("Sized");
  // Still in the larger font: 5 characters at 16 pixels must come out narrower than the 25
  // characters measured at 11 pixels, so the width has to shrink with the text too.
  EXPECT_LT(sized.Width(), longWidth);
}

TEST_F(ControlsTest, FixedLabelKeepsItsSizeWhateverTheText) {
  TLabel& fixed = *form->Fixed;
  // Empty, far too wide and very short: a label that fitted itself to its text would change its
  // width on at least one of them.
  for (const char* text : {"", "a text far too long for forty-one pixels", "x"}) {
    fixed.SetCaption(text);
    EXPECT_EQ(fixed.Width(), 41) << text;
    EXPECT_EQ(fixed.Height(), 17) << text;
    EXPECT_EQ(fixed.Widget()->size(), QSize(41, 17)) << text;
  }
}

TEST_F(ControlsTest, LabelIsOpaqueOnOneLineAtTheTopLeftAndShowsTextAsItIs) {
  auto* label = static_cast<QLabel*>(form->Sized->Widget());
  // A QLabel paints its palette's Window colour only with this set; without it the background
  // colours tested elsewhere would be in the palette but not on the screen.
  EXPECT_TRUE(label->autoFillBackground());
  EXPECT_FALSE(label->wordWrap());
  EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
  form->Sized->SetCaption("<b>not bold</b>");
  // Qt's default format guesses, and would take this caption for rich text and drop the tags.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), "<b>not bold</b>");
  EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
}

TEST_F(ControlsTest, LabelTakesTheFormsColourUnlessItHasItsOwn) {
  const QColor teal(0, 128, 128);
  EXPECT_EQ(Background(*form->Sized), teal);
  EXPECT_EQ(Background(*form->Own), QColor(255, 0, 0));
  // Here the label's own colour is a system colour, so the expected value is read from the
  // application's palette and not written as fixed numbers.
  EXPECT_EQ(Background(*form->Fixed), QApplication::palette().color(QPalette::HighlightedText));
  // Changing the form's colour after the first checks separates a label that follows its parent
  // from one that merely began with the same colour.
  form->SetColor(clNavy);
  EXPECT_EQ(Background(*form->Sized), QColor(0, 0, 128)) << "ParentColor follows the form";
  EXPECT_EQ(Background(*form->Own), QColor(255, 0, 0));
  EXPECT_EQ(TextColour(*form->Own), QColor(255, 255, 255));
  EXPECT_EQ(TextColour(*form->Sized), QApplication::palette().color(QPalette::WindowText));

  // A control's own text colour that matches the form's is kept when the
  // form's changes.
  TFont own = form->Own->Font();
  own.Color = clWindowText;
  // The form's text colour is the window text colour at this point too, so Own now has the same
  // value as its parent. If following were decided by comparing the two colours, Own would turn
  // red below along with Sized.
  form->Own->SetFont(own);
  TFont formFont = form->Font();
  formFont.Color = clRed;
  form->SetFont(formFont);
  EXPECT_EQ(TextColour(*form->Sized), QColor(255, 0, 0)) << "ParentFont follows the form";
  EXPECT_EQ(TextColour(*form->Own), QApplication::palette().color(QPalette::WindowText));
}

TEST_F(ControlsTest, ColoursResolveToRgbWithSystemColoursFromThePalette) {
  struct Case {
    TColor color;
    QColor rgb;
  };
  // System colours are looked up in the palette in use, so the table holds under any theme.
  const QPalette palette = QApplication::palette();
  const Case cases[] = {
      {clTeal, QColor(0, 128, 128)},
      {clRed, QColor(255, 0, 0)},
      {clWhite, QColor(255, 255, 255)},
      {clNavy, QColor(0, 0, 128)},
      {0x123456, QColor(0x56, 0x34, 0x12)},
      {clWindowText, palette.color(QPalette::WindowText)},
      {clWindow, palette.color(QPalette::Base)},
      {clBtnFace, palette.color(QPalette::Button)},
      {clHighlightText, palette.color(QPalette::HighlightedText)},
  };
  // A TColor has red in its lowest byte, while QColor::rgb() gives alpha, red, green, blue from
  // the top down. So 0x123456 is red 0x56, green 0x34, blue 0x12 and must give 0x563412; the mask
  // drops QColor's alpha byte, which would otherwise make the values differ.
  for (const Case& c : cases) EXPECT_EQ(ColorToRGB(c.color), c.rgb.rgb() & 0xFFFFFFu) << std::hex << c.color;
  // Starts as a colour other than the one looked up, so the comparison after the call proves that
  // the call wrote it.
  TColor named = clBlack;
  EXPECT_TRUE(IdentToColor("clHighlightText", named));
  EXPECT_EQ(named, clHighlightText);
  EXPECT_FALSE(IdentToColor("clPlaid", named));
}

TEST_F(ControlsTest, DesignersFontIsReplacedByTheNearestInstalledOneAtItsPixelHeight) {
  const QStringList families = QFontDatabase::families();
  // One of these two families has to be installed for the test to pass; Liberation Sans is
  // preferred when both are.
  const QString expected = families.contains("Liberation Sans") ? "Liberation Sans" : "DejaVu Sans";
  struct Case {
    TControl* control;
    int pixels;
    bool bold;
  };
  for (const Case& c : {Case{form->Sized, 11, false}, Case{form->Own, 16, true}, Case{form->Button1, 11, false}}) {
    // QFontInfo tells which font Qt really matched, whereas the widget's QFont would only give
    // back what was asked for.
    const QFontInfo info(c.control->Widget()->font());
    EXPECT_EQ(info.family(), expected) << c.control->Name();
    EXPECT_EQ(info.pixelSize(), c.pixels) << c.control->Name();
    EXPECT_EQ(info.bold(), c.bold) << c.control->Name();
  }
  EXPECT_EQ(form->Sized->Font(), form->Font()) << "ParentFont takes the form's";
}

TEST_F(ControlsTest, ButtonsAreNeitherDefaultNorCancel) {
  // The cast gives the three pointers one type, which the braced list needs for its element type
  // to be deduced.
  for (TButton* button : {form->Button1, form->Button2, static_cast<TButton*>(form->CloseButton)}) {
    auto* push = static_cast<QPushButton*>(button->Widget());
    // An auto-default button in a dialog becomes the default when it gets the focus, and Return
    // would then press it.
    EXPECT_FALSE(push->autoDefault()) << button->Name();
    EXPECT_FALSE(push->isDefault()) << button->Name();
    EXPECT_EQ(push->text().toStdString(), button->Caption());
  }
}

// The bitmap's left half is the normal glyph, its right half the greyed one.
QImage GlyphHalf(int half) {
  const auto bytes = vcl::CloseGlyphBitmap();
  // The format is named, so Qt does not have to guess it from the data.
  QImage strip = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "BMP");
  // Half 0 is columns 0 to 17 of the strip and half 1 is columns 18 to 35. Converting to ARGB32
  // turns palette indexes into colours, so that pixels can be compared with those of an icon.
  return strip.copy(half * 18, 0, 18, 18).convertToFormat(QImage::Format_ARGB32);
}

TEST_F(ControlsTest, CloseGlyphIsA16ColourBitmapOfTwoDoors) {
  const auto bytes = vcl::CloseGlyphBitmap();
  // A BMP begins with a 14 byte file header and a 40 byte info header. This has to be a fatal
  // check, since the reads below index the bytes without testing the range.
  ASSERT_GT(bytes.size(), 54u);
  auto field = [&](std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    // The fields are little-endian: byte i is shifted up by 8 * i bits. The first two bytes, 0x42
    // and 0x4D, give 0x42 | 0x4D00 = 0x4D42. Sizes up to 4 fit the 32 bit value; a larger one
    // would shift too far.
    for (std::size_t i = 0; i < size; ++i) value |= std::to_integer<std::uint32_t>(bytes[at + i]) << (8 * i);
    return value;
  };
  EXPECT_EQ(field(0, 2), 0x4D42u) << "BM";
  // Two glyphs of 18 pixels side by side, which is what GlyphHalf relies on when it cuts the
  // strip.
  EXPECT_EQ(field(18, 4), 36u) << "width";
  EXPECT_EQ(field(22, 4), 18u) << "height";
  EXPECT_EQ(field(28, 2), 4u) << "bits per pixel";
  EXPECT_NE(GlyphHalf(0), GlyphHalf(1)) << "the greyed twin differs from the normal door";
}

TEST_F(ControlsTest, CloseButtonShowsTheDoorAndItsGreyedTwinWhenDisabled) {
  auto* push = static_cast<QPushButton*>(form->CloseButton->Widget());
  EXPECT_EQ(push->text(), "&Close");
  EXPECT_EQ(push->iconSize(), QSize(18, 18));
  const QImage normal = push->icon().pixmap(18, 18, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
  // QIcon makes up a greyed picture of its own when it is given only a normal one, so this has to
  // be compared with the bitmap's right half to show that the drawn twin is in use.
  const QImage greyed = push->icon().pixmap(18, 18, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
  // Same pixels as the bitmap's halves where the glyph is drawn; its
  // background colour (the bottom-left pixel's) is transparent.
  for (auto [image, half] : {std::pair{normal, 0}, std::pair{greyed, 1}}) {
    const QImage source = GlyphHalf(half);
    // Both halves are tested against the left half's corner, at column 0 of the bottom row, 17.
    // The greyed half is not asked for a background colour of its own.
    const QRgb clear = GlyphHalf(0).pixel(0, 17);
    // Counts the opaque pixels compared, so that a glyph made up of nothing but background cannot
    // pass.
    int drawn = 0;
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 18; ++x) {
        if (source.pixel(x, y) == clear) {
          EXPECT_EQ(qAlpha(image.pixel(x, y)), 0) << half << " " << x << "," << y;
        } else {
          EXPECT_EQ(image.pixel(x, y), source.pixel(x, y)) << half << " " << x << "," << y;
          ++drawn;
        }
      }
    EXPECT_GT(drawn, 30) << half;
  }
}

TEST_F(ControlsTest, CloseButtonPutsItsGlyphLeftOfTheCaptionAndCentresThePair) {
  QWidget* button = form->CloseButton->Widget();
  form->Show();
  // The picture is taken only once the window is on the screen, when its layout and style have
  // settled.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
  const QImage shot = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The door's lit edge is its only pure yellow, in the glyph's column 3.
  int glyphLeft = -1;
  // Goes column by column from the left, so the first hit is the leftmost yellow pixel. If that is
  // at x = 20, the glyph begins at 20 - 3 = 17. The inner break ends the column and the outer
  // condition ends the search.
  for (int x = 0; x < shot.width() && glyphLeft < 0; ++x)
    for (int y = 0; y < shot.height(); ++y)
      if (shot.pixel(x, y) == qRgb(255, 255, 0)) {
        glyphLeft = x - 3;
        break;
      }
  ASSERT_GE(glyphLeft, 0) << "no glyph drawn";
  // The caption's ink: dark pixels right of the glyph.
  int textLeft = -1, textRight = -1;
  // Begins just past the 18 pixel glyph and leaves out 3 pixels at the other edges, so that a dark
  // button border is not taken for ink. As x only grows, textLeft keeps the first dark column and
  // textRight ends as the last.
  for (int x = glyphLeft + 18; x < shot.width() - 3; ++x)
    for (int y = 3; y < shot.height() - 3; ++y)
      if (qGray(shot.pixel(x, y)) < 100) {
        if (textLeft < 0) textLeft = x;
        textRight = x;
      }
  ASSERT_GT(textLeft, 0) << "no caption drawn";
  const QFontMetrics metrics(button->font());
  // The gap is laid out to where the letter starts, but the ink of the C may begin a little later;
  // that offset is its left bearing. With the glyph at 17 and a bearing of 1, the first ink is
  // expected at 17 + 18 + 4 + 1 = 40. The ampersand marks the shortcut and is not drawn.
  const int bearing = std::max(0, metrics.leftBearing(QLatin1Char('C')));
  EXPECT_EQ(textLeft - (glyphLeft + 18), 4 + bearing) << "4 pixels between glyph and caption";
  // textRight is the last inked column, so 1 is added to get the edge after it: 17 and 66 give (17
  // + 67) / 2 = 42. The tolerance allows for rounding and for the space round the letters that has
  // no ink.
  const int pairCentre = (glyphLeft + textRight + 1) / 2;
  EXPECT_NEAR(pairCentre, shot.width() / 2, 3) << "the pair is centred";
}

TEST_F(ControlsTest, CloseButtonClosesItsFormAndRunsNoClickHandler) {
  int clicks = 0;
  // A handler is set on purpose, so that a click count of 0 means it was passed over and not that
  // there was none.
  form->CloseButton->OnClick = [&](TObject*) { ++clicks; };
  form->Show();
  form->CloseButton->Click();
  EXPECT_FALSE(form->Widget()->isVisible());
  EXPECT_EQ(clicks, 0);
  EXPECT_NE(form->CloseButton->Widget(), nullptr) << "closing does not destroy";
}

TEST_F(ControlsTest, ListBoxHoldsOneColumnOfTextsWithOneSelectable) {
  TListBox& list = *form->List;
  auto* view = static_cast<QListWidget*>(list.Widget());
  EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(view->isSortingEnabled());
  EXPECT_NE(view->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(list.ItemIndex(), -1);
  // The texts go in through the control's Items and are read back from the Qt view, which shows
  // that both work on the same rows. Their order is not alphabetical, so sorting would show.
  for (const char* text : {"b", "a", "c"}) list.Items()->Add(text);
  ASSERT_EQ(view->count(), 3);
  EXPECT_EQ(view->item(0)->text(), "b") << "unsorted";
  EXPECT_EQ(list.Items()->Strings(1), "a");
  EXPECT_EQ(view->sizeHintForRow(0), 13) << "ItemHeight";
  list.SetItemIndex(2);
  EXPECT_EQ(list.ItemIndex(), 2);
  // Cleared while item 2 is selected, so the index must fall back to -1 and not go on naming a row
  // that is gone.
  list.Items()->Clear();
  EXPECT_EQ(view->count(), 0);
  EXPECT_EQ(list.ItemIndex(), -1);
  // With the list empty even index 0 is out of range, and reading it throws instead of giving an
  // empty text.
  EXPECT_THROW(list.Items()->Strings(0), Exception);
}

TEST_F(ControlsTest, ComboBoxIsAnEditableDropDownOfEightLines) {
  auto* combo = static_cast<QComboBox*>(form->Combo->Widget());
  EXPECT_TRUE(combo->isEditable());
  // By Qt's default, Return in an editable combo box adds the typed text to the list.
  EXPECT_EQ(combo->insertPolicy(), QComboBox::NoInsert);
  EXPECT_EQ(combo->maxVisibleItems(), 8);
  // Qt gives an editable combo box a completer by default, which would add to what the operator
  // types.
  EXPECT_EQ(combo->completer(), nullptr);
  EXPECT_EQ(combo->lineEdit()->maxLength(), 32767) << "no limit below the edit field's own";
  // As stored: the text, and no item selected though the text names one.
  EXPECT_EQ(form->Combo->Text(), "0");
  EXPECT_EQ(form->Combo->ItemIndex(), -1);
  EXPECT_EQ(combo->lineEdit()->text(), "0");
  form->Combo->SetItemIndex(1);
  // Item 1 is selected first, so the -1 that follows comes from the key and is not left over from
  // the start.
  QTest::keyClicks(combo->lineEdit(), "x");
  EXPECT_EQ(form->Combo->ItemIndex(), -1);
}

TEST_F(ControlsTest, ComboBoxTypingDeselectsAndChoosingSelects) {
  TComboBox& box = *form->Combo;
  auto* combo = static_cast<QComboBox*>(box.Widget());
  box.SetItemIndex(0);
  EXPECT_EQ(box.ItemIndex(), 0);
  EXPECT_EQ(box.Text(), "0");

  // Typing the text of item 1 still deselects.
  combo->lineEdit()->selectAll();
  // The field's text was selected just before, so the key replaces the "0"; otherwise the "1"
  // would be added to it and match no item.
  QTest::keyClicks(combo->lineEdit(), "1");
  EXPECT_EQ(box.Text(), "1");
  EXPECT_EQ(box.ItemIndex(), -1);
  // The field now holds exactly item 1's text, so looking the text up on Return would show here as
  // index 1.
  QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(box.ItemIndex(), -1) << "Enter selects nothing";
  EXPECT_EQ(combo->count(), 3) << "Enter inserts nothing";

  // Choosing from the list selects the item chosen.
  form->Show();
  combo->showPopup();
  QAbstractItemView* view = combo->view();
  ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
  // This only moves the list's highlight to item 2; the Return that follows is what takes it. The
  // list must be visible first, hence the wait.
  view->setCurrentIndex(view->model()->index(2, 0));
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(box.ItemIndex(), 2);
  EXPECT_EQ(box.Text(), "2");

  // Same text as typed above but the opposite result: a text set through SetText is looked up
  // among the items, one typed in the field is not.
  box.SetText("1");
  EXPECT_EQ(box.ItemIndex(), 1) << "a text set by the program selects its item";
  box.SetText("7");
  EXPECT_EQ(box.ItemIndex(), -1);
  EXPECT_EQ(box.Text(), "7");
  // The items are 0 to 2, so 5 is past the end and gives no selection, not the nearest item.
  box.SetItemIndex(5);
  EXPECT_EQ(box.ItemIndex(), -1) << "no such item";
}

// The operator at the keyboard and mouse: each key goes in through the window
// system, as a real one does, to the focused window and from there to the
// focused widget, or to the open list while it is open.
class ComboOperator {
 public:
  // Keeps a reference and a plain pointer and owns neither, so the box and its widget must outlive
  // the operator.
  explicit ComboOperator(TComboBox& box) : box_(box), combo_(static_cast<QComboBox*>(box.Widget())) {}

  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWindow* window = QGuiApplication::focusWindow();
    // A fatal check leaves only this function and the caller runs on, so whoever uses these
    // helpers has to test HasFatalFailure afterwards.
    ASSERT_NE(window, nullptr) << "no window has the keyboard";
    QTest::keyClick(window, key, modifiers);
  }
  void Type(const std::string& text) {
    for (char c : text) {
      // Looked up again for every character, because a key can move the focus to another window.
      QWindow* window = QGuiApplication::focusWindow();
      ASSERT_NE(window, nullptr) << "no window has the keyboard";
      QTest::keyClick(window, c);
    }
  }
  void ClearField() {
    // Only the selecting is done directly; the deletion is a real key press, so the box sees an
    // edit by the operator and not a text set by the program.
    combo_->lineEdit()->selectAll();
    Press(Qt::Key_Backspace);
  }
  bool ListOpen() const { return combo_->view()->isVisible(); }
  void WaitForList(bool open) {
    // The list may open or close some time after the key, so the state is polled. A key sent too
    // early could reach the field instead of the list, or the reverse.
    ASSERT_TRUE(WaitFor([&] { return ListOpen() == open; })) << "the list did not " << (open ? "open" : "close");
  }
  void ClickItem(int row) {
    QAbstractItemView* view = combo_->view();
    // visualRect is in the viewport's coordinates, which is why the mouse events go to the
    // viewport. It is empty for an item that is not laid out, and its centre would then mean
    // nothing.
    const QRect item = view->visualRect(view->model()->index(row, 0));
    ASSERT_FALSE(item.isEmpty()) << "item " << row << " is not shown";
    // The pointer arrives before the button goes down, as with a real mouse, so the list can react
    // to the hover first.
    QTest::mouseMove(view->viewport(), item.center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
  }
  TComboBox& box() { return box_; }

 private:
  TComboBox& box_;
  QComboBox* combo_;
};

struct ComboKeysCase {
  // Also becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::function<void(ComboOperator&)> act;
  int index;  // ItemIndex afterwards
  const char* text;
};
// GoogleTest finds this by its name and argument type and uses it in messages; without it a case
// would be printed as raw bytes.
void PrintTo(const ComboKeysCase& c, std::ostream* out) { *out << c.name; }

class ComboKeysTest : public ControlsTest, public ::testing::WithParamInterface<ComboKeysCase> {};

// Only an item taken from the list, by a click or by Return in the open
// list, or one stepped to with the arrow keys, selects; whatever the text in
// the field, a list opened and dismissed, Return in the field or the field
// losing the focus selects nothing.
TEST_P(ComboKeysTest, OnlyAChoiceFromTheListSelects) {
  TComboBox& box = *form->Combo;
  // Starting from item 0 with the text "0" keeps the outcomes apart: index 0 with the text "0" is
  // a selection kept or taken again, -1 is one lost, and another index is a new choice.
  box.SetItemIndex(0);
  form->Show();
  // The window has to be active before the box is focused, as the operator's keys go to whichever
  // window has the keyboard.
  Activate(*form);
  box.SetFocus();
  ASSERT_TRUE(WaitFor([&] { return box.Focused(); })) << "the combo box did not take the focus";
  ComboOperator hand(box);
  GetParam().act(hand);
  // A fatal failure inside the action ends only the action; without this the checks below would
  // add misleading failures.
  if (HasFatalFailure()) return;
  // A fixed wait, as it checks that nothing happens: whatever Qt queues
  // after the keys has its turn, and must not select an item of its own.
  QTest::qWait(50);
  EXPECT_EQ(box.ItemIndex(), GetParam().index);
  EXPECT_EQ(box.Text(), GetParam().text);
}

// The text of an item, typed.
void TypeTwo(ComboOperator& hand) {
  // The "2" is the text of item 2, so any lookup by text would give index 2 where the cases expect
  // -1.
  hand.ClearField();
  hand.Type("2");
}

void OpenList(ComboOperator& hand) {
  hand.Press(Qt::Key_Down, Qt::AltModifier);
  // Returns only when the list is showing, so the caller's next key goes to the list and not to
  // the field.
  hand.WaitForList(true);
}

INSTANTIATE_TEST_SUITE_P(Keys, ComboKeysTest,
                         ::testing::Values(ComboKeysCase{"TypedThenReturn",
                                                         [](ComboOperator& h) {
                                                           TypeTwo(h);
                                                           h.Press(Qt::Key_Return);
                                                         },
                                                         -1, "2"},
                                           ComboKeysCase{"TypedThenEnterOnTheKeypad",
                                                         [](ComboOperator& h) {
                                                           TypeTwo(h);
                                                           // Qt reports the keypad's Enter as a different key
                                                           // from Return, so it needs a case of its own.
                                                           h.Press(Qt::Key_Enter, Qt::KeypadModifier);
                                                         },
                                                         -1, "2"},
                                           ComboKeysCase{"TypedThenListOpenedAndEscaped",
                                                         [](ComboOperator& h) {
                                                           TypeTwo(h);
                                                           OpenList(h);
                                                           h.Press(Qt::Key_Escape);
                                                           h.WaitForList(false);
                                                         },
                                                         -1, "2"},
                                           ComboKeysCase{"TypedThenListOpenedAndClosedWithAltDown",
                                                         [](ComboOperator& h) {
                                                           TypeTwo(h);
                                                           OpenList(h);
                                                           h.Press(Qt::Key_Down, Qt::AltModifier);
                                                           h.WaitForList(false);
                                                         },
                                                         -1, "2"},
                                           ComboKeysCase{"TypedThenListOpenedAndClosedWithF4",
                                                         [](ComboOperator& h) {
                                                           TypeTwo(h);
                                                           h.Press(Qt::Key_F4);
                                                           h.WaitForList(true);
                                                           h.Press(Qt::Key_F4);
                                                           h.WaitForList(false);
                                                         },
                                                         -1, "2"},
                                           ComboKeysCase{"TypedThenListSteppedThroughAndEscaped",
                                                         [](ComboOperator& h) {
                                                           TypeTwo(h);
                                                           OpenList(h);
                                                           // In the open list the arrows only move the
                                                           // highlight; Escape throws that away, and the typed
                                                           // "2" stays with no item selected.
                                                           h.Press(Qt::Key_Down);
                                                           h.Press(Qt::Key_Down);
                                                           h.Press(Qt::Key_Escape);
                                                           h.WaitForList(false);
                                                         },
                                                         -1, "2"},
                                           ComboKeysCase{"TypedThenTabbedAway",
                                                         [](ComboOperator& h) {
                                                           TypeTwo(h);
                                                           h.Press(Qt::Key_Tab);
                                                           // Makes sure that Tab really took the focus away;
                                                           // otherwise the case would pass without testing the
                                                           // loss of focus.
                                                           ASSERT_FALSE(h.box().Focused());
                                                         },
                                                         -1, "2"},
                                           ComboKeysCase{"ListOpenedAndEscapedKeepsTheSelection",
                                                         [](ComboOperator& h) {
                                                           OpenList(h);
                                                           h.Press(Qt::Key_Escape);
                                                           h.WaitForList(false);
                                                         },
                                                         0, "0"},
                                           ComboKeysCase{"ItemTakenWithReturnInTheList",
                                                         [](ComboOperator& h) {
                                                           OpenList(h);
                                                           // Home puts the highlight on item 0 whichever row
                                                           // the list opened on, so two steps down always reach
                                                           // item 2.
                                                           h.Press(Qt::Key_Home);
                                                           h.Press(Qt::Key_Down);
                                                           h.Press(Qt::Key_Down);
                                                           h.Press(Qt::Key_Return);
                                                           h.WaitForList(false);
                                                         },
                                                         2, "2"},
                                           ComboKeysCase{"TypedThenItemTakenWithReturnInTheList",
                                                         [](ComboOperator& h) {
                                                           TypeTwo(h);
                                                           OpenList(h);
                                                           h.Press(Qt::Key_Home);
                                                           // One step from item 0 highlights item 1, so the
                                                           // item taken replaces the "2" that was typed.
                                                           h.Press(Qt::Key_Down);
                                                           h.Press(Qt::Key_Return);
                                                           h.WaitForList(false);
                                                         },
                                                         1, "1"},
                                           ComboKeysCase{"ItemClickedInTheList",
                                                         [](ComboOperator& h) {
                                                           OpenList(h);
                                                           h.ClickItem(1);
                                                           h.WaitForList(false);
                                                         },
                                                         1, "1"},
                                           ComboKeysCase{"ItemOfTheTypedTextClickedInTheList",
                                                         [](ComboOperator& h) {
                                                           h.ClearField();
                                                           h.Type("2");
                                                           OpenList(h);
                                                           // The field already reads "2", so the text does not
                                                           // change and only the index shows the choice, going
                                                           // from -1 to 2.
                                                           h.ClickItem(2);
                                                           h.WaitForList(false);
                                                         },
                                                         2, "2"},
                                           ComboKeysCase{"ArrowDownInTheClosedBoxStepsToTheNextItem",
                                                         [](ComboOperator& h) { h.Press(Qt::Key_Down); }, 1, "1"},
                                           // With the field's text no item's, no item is selected:
                                           // the arrows start from before the first.
                                           ComboKeysCase{"GarbageTypedThenArrowDownStepsToItem0",
                                                         [](ComboOperator& h) {
                                                           // Typed after the "0" already there, giving "0x?",
                                                           // which is no item's text.
                                                           h.Type("x?");
                                                           h.Press(Qt::Key_Down);
                                                         },
                                                         0, "0"},
                                           ComboKeysCase{"GarbageTypedThenArrowUpSelectsNothing",
                                                         [](ComboOperator& h) {
                                                           h.Type("x?");
                                                           // Nothing lies before the first item, so the key
                                                           // leaves both the index at -1 and the typed text as
                                                           // they were.
                                                           h.Press(Qt::Key_Up);
                                                         },
                                                         -1, "0x?"},
                                           ComboKeysCase{"GarbageTypedThenItem0TakenWithArrowAndReturnInTheList",
                                                         [](ComboOperator& h) {
                                                           h.Type("x?");
                                                           OpenList(h);
                                                           // The list opens with no item chosen, so a single
                                                           // step lands on item 0 and not on item 1.
                                                           h.Press(Qt::Key_Down);
                                                           h.Press(Qt::Key_Return);
                                                           h.WaitForList(false);
                                                         },
                                                         0, "0"},
                                           ComboKeysCase{"TypingInsideTheTextKeepsTheCursor",
                                                         [](ComboOperator& h) {
                                                           // Puts the cursor before the "0", so the keys give
                                                           // "10" and then "120". If the cursor jumped to the
                                                           // end after an edit, the result would be "102".
                                                           h.Press(Qt::Key_Home);
                                                           h.Type("12");
                                                         },
                                                         -1, "120"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ControlsTest, AddingItemsKeepsTextAndSelection) {
  TComboBox& box = *form->Combo;
  box.Items()->Clear();
  box.SetText("5");
  // Qt makes the first item added to an empty combo box current, which would select it and replace
  // the "5" by "0".
  box.Items()->Add("0");
  EXPECT_EQ(box.Text(), "5");
  EXPECT_EQ(box.ItemIndex(), -1);
  box.SetItemIndex(0);
  // The same must hold with an item selected: the one added after it moves neither the index nor
  // the text.
  box.Items()->Add("1");
  EXPECT_EQ(box.ItemIndex(), 0);
  EXPECT_EQ(box.Text(), "0");
}

TEST_F(ControlsTest, ControlsWithoutAWindowHaveNoWidget) {
  // Having no widget is a normal state for some controls, so Widget() must be checked before use
  // where the kind of control is not known. HandleAllocated gives the same answer, and Button1
  // shows the opposite case.
  EXPECT_EQ(form->Probe1->Widget(), nullptr);
  EXPECT_FALSE(form->Probe1->HandleAllocated());
  EXPECT_TRUE(form->Button1->HandleAllocated());
}

}  // namespace
}  // namespace vcltest
