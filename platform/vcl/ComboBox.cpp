// SPDX-License-Identifier: MIT
#include "platform/vcl/ComboBox.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QLineEdit>

#include <utility>

#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/PropertyTable.h"
#include "platform/vcl/internal/ComboWidget.h"
#include "platform/vcl/internal/ItemList.h"
#include "platform/vcl/internal/ItemViews.h"
#include "platform/vcl/internal/QtBridge.h"

TComboBox::TComboBox(TOwner AOwner) : TCustomListControl(AOwner) { CreateComboWidget(); }

const TPropertyTable& TComboBox::ClassProperties() {
  using P = TPropertiesOf<TComboBox>;
  static const TPropertyTable table(&TCustomListControl::ClassProperties(), {
                                                                                P::String("Text", &TComboBox::SetText),
                                                                            });
  return table;
}

static const RegisterComponentClass<TComboBox> registration("TComboBox");

void TComboBox::CreateComboWidget() {
  auto combo = std::make_unique<vcl::ComboWidget>();
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setMaxVisibleItems(kDropDownCount);
  combo->setFocusPolicy(Qt::StrongFocus);
  vcl::ApplyItemHeight(*combo->view(), ItemHeight());
  QObject::connect(combo.get(), &QComboBox::activated, [this, box = combo.get()](int index) {
    if (!box->Chosen(index)) return;
    itemIndex_ = index;
    box->setEditText(box->itemText(index));
    ShowSelection();
  });
  SetWidget(std::move(combo));
  SetUpEditField();
}

void TComboBox::SetUpEditField() {
  auto* combo = static_cast<QComboBox*>(Widget());
  combo->setEditable(true);
  QLineEdit* edit = combo->lineEdit();
  // No completion: it would select an item the operator did not choose.
  combo->setCompleter(nullptr);
  edit->setMaxLength(32767);
  QObject::connect(edit, &QLineEdit::textEdited, [this, combo, edit](const QString&) {
    itemIndex_ = -1;
    ShowSelection();
    // Qt keeps its current item while the text is edited, and the arrow keys
    // would step from that item, which is no longer selected: Down would
    // skip item 0. Qt empties the field as it lets go of the item.
    if (combo->currentIndex() < 0) return;
    const QString typed = edit->text();
    const int cursor = edit->cursorPosition();
    combo->setCurrentIndex(-1);
    edit->setText(typed);
    edit->setCursorPosition(cursor);
  });
}

std::string TComboBox::Text() const {
  if (auto* combo = static_cast<QComboBox*>(Widget())) return vcl::FromQString(combo->currentText());
  return text_;
}

void TComboBox::SetText(const std::string& text) {
  text_ = text;
  itemIndex_ = IndexOfItem(text);
  if (auto* combo = static_cast<QComboBox*>(Widget())) {
    combo->setCurrentIndex(itemIndex_);
    combo->setEditText(vcl::ToQString(text));
  }
  ShowSelection();
}

void TComboBox::SetItemIndex(int index) {
  if (index < 0 || index >= Items()->Count()) index = -1;
  itemIndex_ = index;
  text_ = index < 0 ? std::string() : Items()->Strings(index);
  if (auto* combo = static_cast<QComboBox*>(Widget())) {
    combo->setCurrentIndex(index);
    combo->setEditText(vcl::ToQString(text_));
  }
  ShowSelection();
}

void TComboBox::Announce(const std::string& name) {
  TCustomListControl::Announce(name);
  // On Linux the box itself is announced by its text, and by the label it is
  // labelled by; its edit field, which holds the focus, has nothing else to
  // go by.
  if (auto* combo = static_cast<QComboBox*>(Widget())) combo->lineEdit()->setAccessibleName(vcl::ToQString(name));
}

void TComboBox::ShowSelection() {
  auto* combo = static_cast<QComboBox*>(Widget());
  if (!combo) return;
  // The list's selection is what screen readers read as the box's selected
  // item, open or closed; Qt leaves it as the list last showed it.
  QItemSelectionModel* selection = combo->view()->selectionModel();
  if (itemIndex_ < 0)
    selection->clear();
  else
    selection->setCurrentIndex(combo->model()->index(itemIndex_, combo->modelColumn()),
                               QItemSelectionModel::ClearAndSelect);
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
  combo->addItem(vcl::ToQString(text));
  if (itemIndex_ < 0) {
    combo->setCurrentIndex(-1);
    combo->setEditText(shown);
  }
  ShowSelection();
  const int row = combo->count() - 1;
  vcl::AnnounceItems(*combo->view(), row, row, vcl::ItemsCame);
}

void TComboBox::ItemsCleared() {
  itemIndex_ = -1;
  text_.clear();
  auto* combo = static_cast<QComboBox*>(Widget());
  if (!combo) return;
  vcl::AnnounceItems(*combo->view(), 0, combo->count() - 1, vcl::ItemsGo);
  combo->clear();
}
