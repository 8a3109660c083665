// SPDX-License-Identifier: MIT
#pragma once
// Combo boxes.

#include <string>

#include "platform/vcl/CustomListControl.h"

enum class TComboBoxStyle { csDropDown };

// An edit field with a drop-down list of texts in the order added. The
// operator may type into the field; there is no length limit.
class TComboBox : public TCustomListControl {
 public:
  explicit TComboBox(TOwner AOwner);
  // The selected item's position, -1 when none: editing the text deselects,
  // even when the text typed equals an item's text, and neither Return nor
  // the list opened and closed again selects; an item taken from the list
  // (a click, or Return in the open list) or stepped to with the arrow keys
  // or the wheel is selected. With none selected, Down steps to item 0.
  int ItemIndex() const noexcept { return itemIndex_; }
  // Selects the item and shows its text; -1 deselects and empties the field.
  void SetItemIndex(int index);
  std::string Text() const;
  // Shows text in the field; the item of exactly that text, if any, becomes
  // the selected one.
  void SetText(const std::string& text);
  TComboBoxStyle Style() const noexcept { return TComboBoxStyle::csDropDown; }
  // How many items the drop-down list shows before it scrolls.
  int DropDownCount() const noexcept { return kDropDownCount; }

  // The stored settings, listed beside the constructor.
  static const TPropertyTable& ClassProperties();
  const TPropertyTable& Properties() const override { return ClassProperties(); }

 protected:
  QWidget* ItemView() const override;
  void ItemAdded(const std::string& text) override;
  void ItemsCleared() override;
  // Names the edit field too.
  void Announce(const std::string& name) override;

 private:
  // The selected item, as the list's selection, which screen readers read.
  void ShowSelection();
  void CreateComboWidget();
  // The edit field as a combo box wants it: no completion, no length limit
  // below the field's own, and typing deselects.
  void SetUpEditField();
  static constexpr int kDropDownCount = 8;
  int itemIndex_ = -1;
  std::string text_;
};
