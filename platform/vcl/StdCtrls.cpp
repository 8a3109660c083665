/*
 * Implements a label, a push button, a list box and a combo box as controls that each drive a Qt
 * widget. A constructor sets up its widget and hands it over with SetWidget; from then on setters
 * store the value in the control and pass it to Widget(), if there is one. Lists keep their texts
 * in an ItemList, whose callbacks copy additions and clearing into the widget, so item indexes and
 * widget rows agree. Property tables, chained to the base class's, let stored settings reach the
 * same setters. Signals come back through lambdas that capture the control.
 */
#include "platform/vcl/StdCtrls.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>

#include <utility>
#include <vector>

#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/PropertyTable.h"
#include "platform/vcl/internal/ComboWidget.h"
#include "platform/vcl/internal/HandlerGuard.h"
#include "platform/vcl/internal/ItemList.h"
#include "platform/vcl/internal/MulDiv.h"
#include "platform/vcl/internal/QtBridge.h"

namespace {

// The edit field's own background: lists and combo boxes paint Base.
void ApplyFieldColor(QWidget& widget, TColor color) {
  vcl::SetPaletteColor(widget, vcl::kEveryGroup, {QPalette::Base}, vcl::ToQColor(color));
}

// A list shows no caption of its own: screen readers announce it by the
// control's name.
void NameForScreenReaders(QWidget* widget, const std::string& name) {
  if (widget) widget->setAccessibleName(vcl::ToQString(name));
}

// Qt's mnemonic is Alt with the letter typed without Shift. A second
// shortcut takes the letter typed with Shift (Alt+Shift+C), so that the
// letter matches in either case.
void MatchMnemonicInEitherCase(QPushButton& button) {
  // The caption may have changed, so the shortcut of the previous one goes first; it is found
  // again by the object name given below.
  delete button.findChild<QShortcut*>(QStringLiteral("shiftedMnemonic"), Qt::FindDirectChildrenOnly);
  // "&Copy" yields Alt+C here and so gains Alt+Shift+C below; a caption without a mnemonic yields
  // an empty sequence and gains nothing.
  const QKeySequence mnemonic = QKeySequence::mnemonic(button.text());
  if (mnemonic.isEmpty()) return;
  const QKeyCombination plain = mnemonic[0];
  if (!QChar::isLetter(static_cast<char32_t>(plain.key()))) return;
  auto* shifted =
      new QShortcut(QKeySequence(QKeyCombination(plain.keyboardModifiers() | Qt::ShiftModifier, plain.key())), &button);
  shifted->setObjectName(QStringLiteral("shiftedMnemonic"));
  // As the button's own mnemonic: a disabled or hidden button ignores it,
  // and when two buttons share the letter it moves the focus between them.
  QObject::connect(shifted, &QShortcut::activated, &button, [&button] { button.animateClick(); });
  QObject::connect(shifted, &QShortcut::activatedAmbiguously, &button,
                   [&button] { button.setFocus(Qt::ShortcutFocusReason); });
}

}  // namespace

// --- TLabel ------------------------------------------------------------------

TLabel::TLabel(TOwner AOwner) : TControl(AOwner) {
  SetParentColor(true);
  auto label = std::make_unique<QLabel>();
  // Plain text keeps Qt from reading a caption that looks like markup as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(false);
  label->setFocusPolicy(Qt::NoFocus);
  SetWidget(std::move(label));
}

const TPropertyTable& TLabel::ClassProperties() {
  using P = TPropertiesOf<TLabel>;
  // Built on the first call, so it does not depend on the order in which files initialize their
  // globals.
  static const TPropertyTable table(
      &TControl::ClassProperties(),
      {
          P::String("Caption", &TLabel::SetCaption),
          P::Boolean("AutoSize", &TLabel::SetAutoSize),
      });
  return table;
}

const RegisterComponentClass<TLabel> labelClass("TLabel");

void TLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (auto* label = static_cast<QLabel*>(Widget())) label->setText(vcl::ToQString(caption));
  AdjustSize();
}

void TLabel::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  AdjustSize();
}

// The size is worked out last because the appearance includes the font, and another font gives the
// caption another width and height.
void TLabel::ApplyAppearance() {
  TControl::ApplyAppearance();
  if (QWidget* label = Widget()) {
    vcl::ApplyBackground(*label, Color());
  }
  AdjustSize();
}

// While AutoSize is on, a size set from outside gives way to the size of the text; the position
// stays.
void TLabel::BoundsChanged() { AdjustSize(); }

void TLabel::AdjustSize() {
  // Font metrics need a running QGuiApplication, and while the control is loading its caption and
  // font may still change.
  if (!autoSize_ || Loading() || !QGuiApplication::instance()) return;
  // Measuring shapes the text, which costs more than the rest of a label,
  // and a label is asked again with each setting and each bounds change.
  if (!measured_ || measured_->caption != caption_ || measured_->font != Font()) {
    const QFontMetrics metrics(vcl::ToQFont(Font()));
    measured_ = Measured{caption_, Font(), metrics.horizontalAdvance(vcl::ToQString(caption_)), metrics.height()};
  }
  // An empty caption gives width 0 but keeps the height of a line, since the height comes from the
  // font alone.
  SetBounds(Left(), Top(), measured_->width, measured_->height);
}

// --- TButton -----------------------------------------------------------------

TButton::TButton(TOwner AOwner) : TButton(AOwner, std::make_unique<QPushButton>()) {}

// The widget passed in must really be a QPushButton: the cast below is unchecked, and ownership
// moves straight on to the typed pointer.
TButton::TButton(TOwner AOwner, std::unique_ptr<QWidget> pushButton) : TWinControl(AOwner) {
  std::unique_ptr<QPushButton> button(static_cast<QPushButton*>(pushButton.release()));
  // Neither default nor cancel: Enter and Esc do not press it.
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setFocusPolicy(Qt::StrongFocus);
  // Click may run a handler that throws, hence Guarded around it: an exception must not pass
  // through Qt's signal code.
  QObject::connect(button.get(), &QPushButton::clicked, [this] { vcl::Guarded([this] { Click(); }); });
  SetWidget(std::move(button));
}

const TPropertyTable& TButton::ClassProperties() {
  using P = TPropertiesOf<TButton>;
  static const TPropertyTable table(
      &TWinControl::ClassProperties(),
      {
          P::String("Caption", &TButton::SetCaption),
          P::Event("OnClick", &TButton::OnClick),
      });
  return table;
}

const RegisterComponentClass<TButton> buttonClass("TButton");

void TButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (auto* button = static_cast<QPushButton*>(Widget())) {
    button->setText(vcl::ToQString(caption));
    MatchMnemonicInEitherCase(*button);
  }
}

// Callers other than the widget get the same rule as the operator: a disabled button runs no
// handler.
void TButton::Click() {
  if (!Enabled()) return;
  if (OnClick) OnClick(this);
}

// --- TCustomListControl ------------------------------------------------------

TCustomListControl::TCustomListControl(TOwner AOwner)
    : TWinControl(AOwner),
      items_(std::make_unique<vcl::ItemList>([this](const std::string& text) { ItemAdded(text); },
                                             [this] { ItemsCleared(); })) {
  // No widget exists yet at this point; the colour reaches the field when ApplyAppearance runs
  // with one in place.
  SetColor(clWindow);
}

const TPropertyTable& TCustomListControl::ClassProperties() {
  using P = TPropertiesOf<TCustomListControl>;
  static const TPropertyTable table(
      &TWinControl::ClassProperties(),
      {
          P::Integer("ItemHeight", &TCustomListControl::SetItemHeight),
          P::Strings("Items.Strings", &TCustomListControl::Items),
      });
  return table;
}

TCustomListControl::~TCustomListControl() = default;

TStrings* TCustomListControl::Items() noexcept { return items_.get(); }

int TCustomListControl::IndexOfItem(const std::string& text) const { return items_->IndexOf(text); }

// The height is stored even without a view, and the derived constructors apply the stored value to
// the views they create.
void TCustomListControl::SetItemHeight(int height) {
  itemHeight_ = height;
  if (QWidget* view = ItemView()) vcl::ApplyItemHeight(static_cast<QAbstractItemView&>(*view), height);
}

void TCustomListControl::ApplyAppearance() {
  TWinControl::ApplyAppearance();
  if (QWidget* field = Widget()) ApplyFieldColor(*field, Color());
}

void TCustomListControl::Loaded() {
  TWinControl::Loaded();
  NameForScreenReaders(Widget(), Name());
}

void TCustomListControl::ChangeScale(int M, int D) {
  TWinControl::ChangeScale(M, D);
  // Scales the stored height and stores the result, so repeated scaling builds on rounded values:
  // 18 at 120/96 is 22.5 and becomes 23.
  SetItemHeight(vcl::MulDiv(itemHeight_, M, D));
}

// --- TListBox ----------------------------------------------------------------

TListBox::TListBox(TOwner AOwner) : TCustomListControl(AOwner) {
  auto list = std::make_unique<QListWidget>();
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  // Rows must stay in the order of Items, because a row number is used as the item index.
  list->setSortingEnabled(false);
  list->setUniformItemSizes(true);
  list->setFrameShape(QFrame::StyledPanel);
  list->setFocusPolicy(Qt::StrongFocus);
  // Applied to the list directly, since ItemView returns Widget(), which is not set until the next
  // line.
  vcl::ApplyItemHeight(*list, ItemHeight());
  SetWidget(std::move(list));
}

const RegisterComponentClass<TListBox> listBoxClass("TListBox");

QWidget* TListBox::ItemView() const { return Widget(); }

void TListBox::ItemAdded(const std::string& text) {
  if (auto* list = static_cast<QListWidget*>(Widget())) list->addItem(vcl::ToQString(text));
}

void TListBox::ItemsCleared() {
  if (auto* list = static_cast<QListWidget*>(Widget())) list->clear();
}

int TListBox::ItemIndex() const noexcept {
  auto* list = static_cast<QListWidget*>(Widget());
  // Qt can have a current item that is not selected; that counts as no choice and gives -1.
  if (!list || !list->currentItem() || !list->currentItem()->isSelected()) return -1;
  return list->currentRow();
}

void TListBox::SetItemIndex(int index) {
  if (auto* list = static_cast<QListWidget*>(Widget())) {
    // With three items, both 3 and -7 end up as -1, which leaves no row current.
    if (index < 0 || index >= list->count()) list->setCurrentRow(-1);
    else list->setCurrentRow(index);
  }
}

// --- TComboBox ---------------------------------------------------------------

TComboBox::TComboBox(TOwner AOwner) : TCustomListControl(AOwner) { CreateComboWidget(); }

const TPropertyTable& TComboBox::ClassProperties() {
  using P = TPropertiesOf<TComboBox>;
  static const TPropertyTable table(
      &TCustomListControl::ClassProperties(),
      {
          P::String("Text", &TComboBox::SetText),
      });
  return table;
}

const RegisterComponentClass<TComboBox> comboBoxClass("TComboBox");

void TComboBox::CreateComboWidget() {
  auto combo = std::make_unique<vcl::ComboWidget>();
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setMaxVisibleItems(kDropDownCount);
  combo->setFocusPolicy(Qt::StrongFocus);
  vcl::ApplyItemHeight(*combo->view(), ItemHeight());
  // Qt also activates an item when it merely matches typed text. Chosen filters those out, so
  // itemIndex_ changes here just for an item the operator picked.
  QObject::connect(combo.get(), &QComboBox::activated, [this, box = combo.get()](int index) {
    if (!box->Chosen(index)) return;
    itemIndex_ = index;
    box->setEditText(box->itemText(index));
  });
  SetWidget(std::move(combo));
  // Comes after SetWidget because it fetches the combo box through Widget() and uses it without a
  // null check.
  SetUpEditField();
}

void TComboBox::SetUpEditField() {
  auto* combo = static_cast<QComboBox*>(Widget());
  // This creates the line edit, so it has to precede the calls that fetch or configure it,
  // including the one that removes the completer.
  combo->setEditable(true);
  QLineEdit* edit = combo->lineEdit();
  // No completion: it would select an item the operator did not choose.
  combo->setCompleter(nullptr);
  edit->setMaxLength(32767);
  // textEdited fires for the operator's typing but not for setEditText, so the setters below keep
  // the index they have just set.
  QObject::connect(edit, &QLineEdit::textEdited, [this](const QString&) { itemIndex_ = -1; });
}

std::string TComboBox::Text() const {
  // Typing is not copied into text_, so the widget's text takes precedence.
  if (auto* combo = static_cast<QComboBox*>(Widget())) return vcl::FromQString(combo->currentText());
  return text_;
}

void TComboBox::SetText(const std::string& text) {
  text_ = text;
  // A text that matches no item is kept with index -1. Items added later are not compared with it,
  // so the index stays -1 even if one of them matches.
  itemIndex_ = IndexOfItem(text);
  if (auto* combo = static_cast<QComboBox*>(Widget())) {
    // The index goes first: setting it makes Qt overwrite the edit field, with nothing for -1, and
    // the next line puts the wanted text back.
    combo->setCurrentIndex(itemIndex_);
    combo->setEditText(vcl::ToQString(text));
  }
}

void TComboBox::SetItemIndex(int index) {
  // An index outside the list means no selection, which also empties the text.
  if (index < 0 || index >= Items()->Count()) index = -1;
  itemIndex_ = index;
  text_ = index < 0 ? std::string() : Items()->Strings(index);
  if (auto* combo = static_cast<QComboBox*>(Widget())) {
    combo->setCurrentIndex(index);
    combo->setEditText(vcl::ToQString(text_));
  }
}

void TComboBox::Loaded() {
  TCustomListControl::Loaded();
  // The box itself is announced by its text where there is one; its edit
  // field, which holds the focus, has nothing else to go by.
  if (auto* combo = static_cast<QComboBox*>(Widget())) NameForScreenReaders(combo->lineEdit(), Name());
}

QWidget* TComboBox::ItemView() const {
  auto* combo = static_cast<QComboBox*>(Widget());
  return combo ? combo->view() : nullptr;
}

void TComboBox::ItemAdded(const std::string& text) {
  auto* combo = static_cast<QComboBox*>(Widget());
  if (!combo) return;
  // Qt selects the first item added to an empty box; the selection and the
  // text stay as they were.
  const QString shown = combo->currentText();
  // With "ab" typed into an empty box, adding "abc" would make Qt select and show "abc"; this is
  // why the shown text is read beforehand and restored below.
  combo->addItem(vcl::ToQString(text));
  // With an item already selected Qt leaves the selection alone on adding, so there is nothing to
  // restore.
  if (itemIndex_ < 0) {
    combo->setCurrentIndex(-1);
    combo->setEditText(shown);
  }
}

void TComboBox::ItemsCleared() {
  // An index into the removed items must not survive them, nor the text stored with it.
  itemIndex_ = -1;
  text_.clear();
  if (auto* combo = static_cast<QComboBox*>(Widget())) combo->clear();
}

