// SPDX-License-Identifier: MIT
#include "platform/vcl/ListBox.h"

#include <QListWidget>

#include <utility>

#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/internal/ItemList.h"
#include "platform/vcl/internal/ItemViews.h"
#include "platform/vcl/internal/QtBridge.h"

// Shows the list's texts as rows of a single-selection QListWidget, which the constructor sets up
// before SetWidget takes it over. ItemAdded and ItemsCleared keep the rows in step, and the index
// methods work on the widget's current row, so no selection is stored here. Without a widget,
// changes are dropped and the index reads -1.
TListBox::TListBox(TOwner AOwner) : TCustomListControl(AOwner) {
  auto list = std::make_unique<QListWidget>();
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSortingEnabled(false);
  list->setUniformItemSizes(true);
  list->setFrameShape(QFrame::StyledPanel);
  list->setFocusPolicy(Qt::StrongFocus);
  vcl::ApplyItemHeight(*list, ItemHeight());
  SetWidget(std::move(list));
}

static const RegisterComponentClass<TListBox> registration("TListBox");

QWidget* TListBox::ItemView() const { return Widget(); }

void TListBox::ItemAdded(const std::string& text) {
  auto* list = static_cast<QListWidget*>(Widget());
  if (!list) return;
  list->addItem(vcl::ToQString(text));
  // Runs after addItem, so the third text gives the range 2 to 2.
  vcl::AnnounceItems(*list, list->count() - 1, list->count() - 1, vcl::ItemsCame);
}

void TListBox::ItemsCleared() {
  auto* list = static_cast<QListWidget*>(Widget());
  if (!list) return;
  // Announced while the rows and their count still exist.
  vcl::AnnounceItems(*list, 0, list->count() - 1, vcl::ItemsGo);
  list->clear();
}

int TListBox::ItemIndex() const noexcept {
  auto* list = static_cast<QListWidget*>(Widget());
  // Qt can have a current item that is not selected; that counts as none.
  if (!list || !list->currentItem() || !list->currentItem()->isSelected()) return -1;
  return list->currentRow();
}

void TListBox::SetItemIndex(int index) {
  if (auto* list = static_cast<QListWidget*>(Widget())) {
    // With three rows, -1 and 3 both leave no current row.
    if (index < 0 || index >= list->count())
      list->setCurrentRow(-1);
    else
      list->setCurrentRow(index);
  }
}
