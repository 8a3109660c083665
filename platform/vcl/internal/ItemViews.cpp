// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/ItemViews.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QStyledItemDelegate>

namespace vcl {
namespace {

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

}  // namespace

void ApplyItemHeight(QAbstractItemView& view, int height) {
  QAbstractItemDelegate* old = view.itemDelegate();
  // A new delegate has the view disconnect and reconnect it by name, which
  // costs more than the rest of the control; layouts mostly repeat the height.
  if (auto* fixed = dynamic_cast<FixedHeightDelegate*>(old); fixed && fixed->height() == height) return;
  view.setItemDelegate(new FixedHeightDelegate(height, &view));
  if (old && old->parent() == &view) delete old;
}

void AnnounceItems(QAbstractItemView& view, int first, int last, ItemsChange change) {
  if (!QAccessible::isActive() || first > last) return;
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
  if (!list) return;
  for (int row = first; row <= last; ++row) {
    if (QAccessibleInterface* item = list->child(row)) {
      QAccessibleEvent event(item, change == ItemsCame ? QAccessible::ObjectCreated : QAccessible::ObjectDestroyed);
      QAccessible::updateAccessibility(&event);
    }
  }
}

}  // namespace vcl
