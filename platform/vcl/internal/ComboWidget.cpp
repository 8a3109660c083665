// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/ComboWidget.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <utility>

namespace vcl {

ComboWidget::ComboWidget() {
  // Filters run newest first: these see a click or Return in the list
  // before the list's own filter takes the item and closes the list.
  view()->installEventFilter(this);
  view()->viewport()->installEventFilter(this);
}

bool ComboWidget::Chosen(int index) noexcept {
  if (stepping_) return true;
  if (index < 0 || index != taken_) return false;
  taken_ = -1;
  return true;
}

void ComboWidget::showPopup() {
  taken_ = -1;
  QComboBox::showPopup();
  // Qt leaves the list on the item it last showed; with none selected the
  // list opens on none, so that Down takes the operator to item 0.
  if (currentIndex() < 0) view()->selectionModel()->clear();
}

void ComboWidget::hidePopup() {
  QComboBox::hidePopup();
  // The list reports the item it took right after it hides (hiding runs
  // an event loop of its own while the item flashes), or never.
  QTimer::singleShot(0, this, [this] { taken_ = -1; });
}

bool ComboWidget::eventFilter(QObject* watched, QEvent* event) {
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

void ComboWidget::keyPressEvent(QKeyEvent* event) {
  // Without an edit field nothing is matched: every key that moves the
  // selection (a letter finds an item) is the operator's.
  const bool steps = !isEditable() || StepsThroughItems(*event);
  const bool stays = std::exchange(stepping_, steps);
  QComboBox::keyPressEvent(event);
  stepping_ = stays;
}

void ComboWidget::wheelEvent(QWheelEvent* event) {
  const bool stays = std::exchange(stepping_, true);
  QComboBox::wheelEvent(event);
  stepping_ = stays;
}

bool ComboWidget::StepsThroughItems(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Up:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: return true;
    case Qt::Key_Down:
      // Alt+Down opens the list instead.
      return !(event.modifiers() & Qt::AltModifier);
    default: return false;
  }
}

void ComboWidget::Take(const QModelIndex& item) {
  taken_ = item.isValid() && (item.flags() & Qt::ItemIsEnabled) ? item.row() : -1;
}

}  // namespace vcl
