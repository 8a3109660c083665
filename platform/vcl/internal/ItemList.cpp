// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/ItemList.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QStyledItemDelegate>

#include <utility>

#include "platform/vcl/SysUtils.h"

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

ItemList::ItemList(std::function<void(const std::string&)> added, std::function<void()> cleared)
    : added_(std::move(added)), cleared_(std::move(cleared)) {}

int ItemList::Add(const std::string& text) {
  texts_.push_back(text);
  added_(text);
  return static_cast<int>(texts_.size()) - 1;
}

void ItemList::Clear() {
  texts_.clear();
  cleared_();
}

int ItemList::Count() const { return static_cast<int>(texts_.size()); }

std::string ItemList::Strings(int index) const {
  if (index < 0 || index >= Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  return texts_[static_cast<std::size_t>(index)];
}

int ItemList::IndexOf(const std::string& text) const {
  for (std::size_t i = 0; i < texts_.size(); ++i)
    if (texts_[i] == text) return static_cast<int>(i);
  return -1;
}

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
