#include "platform/vcl/StdCtrls.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWheelEvent>

#include <functional>
#include <utility>
#include <vector>

#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/PropertyTable.h"
#include "platform/vcl/internal/HandlerGuard.h"
#include "platform/vcl/internal/MulDiv.h"
#include "platform/vcl/internal/QtBridge.h"

namespace {

// The items of a list or combo box. The texts live here so that the list
// answers after its window is gone; the owner mirrors them into its widget.
class ItemList final : public TStrings {
 public:
  ItemList(std::function<void(const std::string&)> added, std::function<void()> cleared)
      : added_(std::move(added)), cleared_(std::move(cleared)) {}
  int Add(const std::string& text) override {
    texts_.push_back(text);
    added_(text);
    return static_cast<int>(texts_.size()) - 1;
  }
  void Clear() override {
    texts_.clear();
    cleared_();
  }
  int Count() const override { return static_cast<int>(texts_.size()); }
  std::string Strings(int index) const override {
    if (index < 0 || index >= Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return texts_[static_cast<std::size_t>(index)];
  }
  int IndexOf(const std::string& text) const {
    for (std::size_t i = 0; i < texts_.size(); ++i)
      if (texts_[i] == text) return static_cast<int>(i);
    return -1;
  }

 private:
  std::vector<std::string> texts_;
  std::function<void(const std::string&)> added_;
  std::function<void()> cleared_;
};

ItemList& ItemsOf(const std::unique_ptr<TStrings>& items) { return static_cast<ItemList&>(*items); }

// Every item of a list drawn ItemHeight pixels high.
class FixedHeightDelegate final : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }
  int height() const noexcept { return height_; }

 private:
  int height_;
};

void ApplyItemHeight(QAbstractItemView& view, int height) {
  QAbstractItemDelegate* old = view.itemDelegate();
  // A new delegate has the view disconnect and reconnect it by name, which
  // costs more than the rest of the control; layouts mostly repeat the height.
  if (auto* fixed = dynamic_cast<FixedHeightDelegate*>(old); fixed && fixed->height() == height) return;
  view.setItemDelegate(new FixedHeightDelegate(height, &view));
  if (old && old->parent() == &view) delete old;
}

// A combo box that tells the operator's choice of an item from Qt's own
// matching of the typed text to an item, which Qt does on Return, when the
// list opens and when editing ends, and which must not select anything. A
// choice is an item taken from the open list, by a click or by Return, or
// one stepped to on the closed box with the arrow keys or the wheel.
class ComboWidget final : public QComboBox {
 public:
  ComboWidget() {
    // Filters run newest first: these see a click or Return in the list
    // before the list's own filter takes the item and closes the list.
    view()->installEventFilter(this);
    view()->viewport()->installEventFilter(this);
  }

  // Whether Qt's activation of index is the operator's choice.
  bool Chosen(int index) noexcept {
    if (stepping_) return true;
    if (index < 0 || index != taken_) return false;
    taken_ = -1;
    return true;
  }

  void showPopup() override {
    taken_ = -1;
    QComboBox::showPopup();
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    // The list reports the item it took right after it hides (hiding runs
    // an event loop of its own while the item flashes), or never.
    QTimer::singleShot(0, this, [this] { taken_ = -1; });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QAbstractItemView* list = view();
    // The list takes an item on Return as the key is offered to shortcuts,
    // before it is pressed.
    if (watched == list && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) Take(list->currentIndex());
    } else if (watched == list->viewport() && event->type() == QEvent::MouseButtonRelease) {
      Take(list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
    }
    return QComboBox::eventFilter(watched, event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Without an edit field nothing is matched: every key that moves the
    // selection (a letter finds an item) is the operator's.
    const bool steps = !isEditable() || StepsThroughItems(*event);
    const bool stays = std::exchange(stepping_, steps);
    QComboBox::keyPressEvent(event);
    stepping_ = stays;
  }
  void wheelEvent(QWheelEvent* event) override {
    const bool stays = std::exchange(stepping_, true);
    QComboBox::wheelEvent(event);
    stepping_ = stays;
  }

 private:
  static bool StepsThroughItems(const QKeyEvent& event) {
    switch (event.key()) {
      case Qt::Key_Up:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        return true;
      case Qt::Key_Down:
        // Alt+Down opens the list instead.
        return !(event.modifiers() & Qt::AltModifier);
      default:
        return false;
    }
  }

  // The list takes the item as it handles this event, closing itself, if
  // it takes one at all (a release just after the press that opened it is
  // ignored).
  void Take(const QModelIndex& item) {
    taken_ = item.isValid() && (item.flags() & Qt::ItemIsEnabled) ? item.row() : -1;
  }

  bool stepping_ = false;
  int taken_ = -1;
};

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
  delete button.findChild<QShortcut*>(QStringLiteral("shiftedMnemonic"), Qt::FindDirectChildrenOnly);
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
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(false);
  label->setFocusPolicy(Qt::NoFocus);
  SetWidget(std::move(label));
}

const TPropertyTable& TLabel::ClassProperties() {
  using P = TPropertiesOf<TLabel>;
  static const TPropertyTable table(
      &TControl::ClassProperties(),
      {
          P::String("Caption", &TLabel::SetCaption),
          P::Boolean("AutoSize", &TLabel::SetAutoSize),
          P::Boolean("Transparent", &TLabel::SetTransparent),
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

void TLabel::SetTransparent(bool transparent) {
  transparent_ = transparent;
  AppearanceChanged();
}

void TLabel::ApplyAppearance() {
  TControl::ApplyAppearance();
  if (QWidget* label = Widget()) {
    if (transparent_) label->setAutoFillBackground(false);
    else vcl::ApplyBackground(*label, Color());
  }
  AdjustSize();
}

void TLabel::BoundsChanged() { AdjustSize(); }

void TLabel::AdjustSize() {
  if (!autoSize_ || Loading() || !QGuiApplication::instance()) return;
  // Measuring shapes the text, which costs more than the rest of a label,
  // and a label is asked again with each setting and each bounds change.
  if (!measured_ || measured_->caption != caption_ || measured_->font != Font()) {
    const QFontMetrics metrics(vcl::ToQFont(Font()));
    measured_ = Measured{caption_, Font(), metrics.horizontalAdvance(vcl::ToQString(caption_)), metrics.height()};
  }
  SetBounds(Left(), Top(), measured_->width, measured_->height);
}

// --- TButton -----------------------------------------------------------------

TButton::TButton(TOwner AOwner) : TButton(AOwner, std::make_unique<QPushButton>()) {}

TButton::TButton(TOwner AOwner, std::unique_ptr<QWidget> pushButton) : TWinControl(AOwner) {
  std::unique_ptr<QPushButton> button(static_cast<QPushButton*>(pushButton.release()));
  // Neither default nor cancel: Enter and Esc do not press it.
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setFocusPolicy(Qt::StrongFocus);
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

void TButton::Click() {
  if (!Enabled()) return;
  if (OnClick) OnClick(this);
}

// --- TListBox ----------------------------------------------------------------

TListBox::TListBox(TOwner AOwner) : TWinControl(AOwner) {
  items_ = std::make_unique<ItemList>(
      [this](const std::string& text) {
        if (auto* list = static_cast<QListWidget*>(Widget())) list->addItem(vcl::ToQString(text));
      },
      [this] {
        if (auto* list = static_cast<QListWidget*>(Widget())) list->clear();
      });
  auto list = std::make_unique<QListWidget>();
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSortingEnabled(false);
  list->setUniformItemSizes(true);
  list->setFrameShape(QFrame::StyledPanel);
  list->setFocusPolicy(Qt::StrongFocus);
  ApplyItemHeight(*list, itemHeight_);
  SetWidget(std::move(list));
  SetColor(clWindow);
}

const TPropertyTable& TListBox::ClassProperties() {
  using P = TPropertiesOf<TListBox>;
  static const TPropertyTable table(
      &TWinControl::ClassProperties(),
      {
          P::Integer("ItemHeight", &TListBox::SetItemHeight),
          P::Strings("Items.Strings", &TListBox::Items),
      });
  return table;
}

const RegisterComponentClass<TListBox> listBoxClass("TListBox");

TListBox::~TListBox() = default;

void TListBox::SetItemHeight(int height) {
  itemHeight_ = height;
  if (auto* list = static_cast<QListWidget*>(Widget())) ApplyItemHeight(*list, height);
}

int TListBox::ItemIndex() const noexcept {
  auto* list = static_cast<QListWidget*>(Widget());
  if (!list || !list->currentItem() || !list->currentItem()->isSelected()) return -1;
  return list->currentRow();
}

void TListBox::SetItemIndex(int index) {
  if (auto* list = static_cast<QListWidget*>(Widget())) {
    if (index < 0 || index >= list->count()) list->setCurrentRow(-1);
    else list->setCurrentRow(index);
  }
}

void TListBox::ApplyAppearance() {
  TWinControl::ApplyAppearance();
  if (QWidget* list = Widget()) ApplyFieldColor(*list, Color());
}

void TListBox::Loaded() {
  TWinControl::Loaded();
  NameForScreenReaders(Widget(), Name());
}

void TListBox::ChangeScale(int M, int D) {
  TWinControl::ChangeScale(M, D);
  SetItemHeight(vcl::MulDiv(itemHeight_, M, D));
}

// --- TComboBox ---------------------------------------------------------------

TComboBox::TComboBox(TOwner AOwner) : TWinControl(AOwner) {
  items_ = std::make_unique<ItemList>(
      [this](const std::string& text) {
        auto* combo = static_cast<QComboBox*>(Widget());
        if (!combo) return;
        // Qt selects the first item added to an empty box; the selection and
        // the text stay as they were.
        const QString shown = combo->currentText();
        combo->addItem(vcl::ToQString(text));
        if (itemIndex_ < 0) {
          combo->setCurrentIndex(-1);
          if (combo->isEditable()) combo->setEditText(shown);
        }
      },
      [this] {
        itemIndex_ = -1;
        text_.clear();
        if (auto* combo = static_cast<QComboBox*>(Widget())) combo->clear();
      });
  CreateComboWidget();
  SetColor(clWindow);
}

const TPropertyTable& TComboBox::ClassProperties() {
  using P = TPropertiesOf<TComboBox>;
  static const TPropertyTable table(
      &TWinControl::ClassProperties(),
      {
          P::Enum<TComboBoxStyle>("Style", &TComboBox::SetStyle,
                                  {{"csDropDown", TComboBoxStyle::csDropDown},
                                   {"csSimple", TComboBoxStyle::csSimple},
                                   {"csDropDownList", TComboBoxStyle::csDropDownList}}),
          P::String("Text", &TComboBox::SetText),
          P::Integer("ItemHeight", &TComboBox::SetItemHeight),
          P::Integer("DropDownCount", &TComboBox::SetDropDownCount),
          P::Strings("Items.Strings", &TComboBox::Items),
      });
  return table;
}

const RegisterComponentClass<TComboBox> comboBoxClass("TComboBox");

TComboBox::~TComboBox() = default;

void TComboBox::CreateComboWidget() {
  auto combo = std::make_unique<ComboWidget>();
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setMaxVisibleItems(dropDownCount_);
  combo->setFocusPolicy(Qt::StrongFocus);
  ApplyItemHeight(*combo->view(), itemHeight_);
  QObject::connect(combo.get(), &QComboBox::activated, [this, box = combo.get()](int index) {
    if (!box->Chosen(index)) return;
    itemIndex_ = index;
    if (box->isEditable()) box->setEditText(box->itemText(index));
  });
  SetWidget(std::move(combo));
  SetStyle(style_);
}

void TComboBox::SetStyle(TComboBoxStyle style) {
  style_ = style;
  auto* combo = static_cast<QComboBox*>(Widget());
  if (!combo) return;
  const bool editable = style != TComboBoxStyle::csDropDownList;
  // A configured edit field has no completer; Qt gives each new one a
  // completer, so one without is already set up.
  if (editable == combo->isEditable() && !combo->completer()) return;
  const QString shown = combo->currentText();
  combo->setEditable(editable);
  if (QLineEdit* edit = combo->lineEdit()) {
    // No completion: it would select an item the operator did not choose.
    combo->setCompleter(nullptr);
    edit->setMaxLength(32767);
    edit->setText(shown);
    QObject::connect(edit, &QLineEdit::textEdited, [this](const QString&) { itemIndex_ = -1; });
  }
}

std::string TComboBox::Text() const {
  if (auto* combo = static_cast<QComboBox*>(Widget())) return vcl::FromQString(combo->currentText());
  return text_;
}

void TComboBox::SetText(const std::string& text) {
  text_ = text;
  itemIndex_ = ItemsOf(items_).IndexOf(text);
  if (auto* combo = static_cast<QComboBox*>(Widget())) {
    combo->setCurrentIndex(itemIndex_);
    if (combo->isEditable()) combo->setEditText(vcl::ToQString(text));
  }
}

void TComboBox::SetItemIndex(int index) {
  if (index < 0 || index >= items_->Count()) index = -1;
  itemIndex_ = index;
  text_ = index < 0 ? std::string() : items_->Strings(index);
  if (auto* combo = static_cast<QComboBox*>(Widget())) {
    combo->setCurrentIndex(index);
    if (combo->isEditable()) combo->setEditText(vcl::ToQString(text_));
  }
}

void TComboBox::SetDropDownCount(int count) {
  dropDownCount_ = count;
  if (auto* combo = static_cast<QComboBox*>(Widget())) combo->setMaxVisibleItems(count);
}

void TComboBox::SetItemHeight(int height) {
  itemHeight_ = height;
  if (auto* combo = static_cast<QComboBox*>(Widget())) ApplyItemHeight(*combo->view(), height);
}

void TComboBox::ApplyAppearance() {
  TWinControl::ApplyAppearance();
  if (QWidget* combo = Widget()) ApplyFieldColor(*combo, Color());
}

void TComboBox::Loaded() {
  TWinControl::Loaded();
  // The box itself is announced by its text where there is one; its edit
  // field, which holds the focus, has nothing else to go by.
  if (auto* combo = static_cast<QComboBox*>(Widget())) {
    NameForScreenReaders(combo, Name());
    NameForScreenReaders(combo->lineEdit(), Name());
  }
}

void TComboBox::ChangeScale(int M, int D) {
  TWinControl::ChangeScale(M, D);
  SetItemHeight(vcl::MulDiv(itemHeight_, M, D));
}

