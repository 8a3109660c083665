// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the combo box widget behind TComboBox.

#include <QComboBox>

class QKeyEvent;
class QModelIndex;
class QWheelEvent;

namespace vcl {

// A combo box that tells the operator's choice of an item from Qt's own
// matching of the typed text to an item, which Qt does on Return, when the
// list opens and when editing ends, and which must not select anything. A
// choice is an item taken from the open list, by a click or by Return, or
// one stepped to on the closed box with the arrow keys or the wheel.
class ComboWidget final : public QComboBox {
 public:
  ComboWidget();

  // Whether Qt's activation of index is the operator's choice.
  bool Chosen(int index) noexcept;

  void showPopup() override;
  void hidePopup() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  static bool StepsThroughItems(const QKeyEvent& event);

  // The list takes the item as it handles this event, closing itself, if
  // it takes one at all (a release just after the press that opened it is
  // ignored).
  void Take(const QModelIndex& item);

  bool stepping_ = false;
  int taken_ = -1;
};

}  // namespace vcl
