// SPDX-License-Identifier: MIT
#pragma once
// List boxes.

#include "platform/vcl/CustomListControl.h"

// One column of texts, one selectable, in the order added, with a border.
class TListBox : public TCustomListControl {
 public:
  explicit TListBox(TOwner AOwner);
  // The selected item's position, -1 when none.
  int ItemIndex() const noexcept;
  void SetItemIndex(int index);

 protected:
  QWidget* ItemView() const override;
  void ItemAdded(const std::string& text) override;
  void ItemsCleared() override;
};
