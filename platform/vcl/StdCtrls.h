#pragma once
// Labels, push buttons, list boxes and combo boxes.

#include <memory>
#include <string>

#include "platform/vcl/Controls.h"

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner);
  const std::string& Caption() const noexcept;
  void SetCaption(const std::string& caption);
  bool AutoSize() const noexcept;
  void SetAutoSize(bool autoSize);  // true: the label fits its caption and font
  bool Transparent() const noexcept;
  void SetTransparent(bool transparent);
  // ...
};

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);
  const std::string& Caption() const noexcept;
  void SetCaption(const std::string& caption);
  TNotifyEvent OnClick;
  // Presses the button as a click would: runs OnClick (or, for a close
  // button, closes its form). Does nothing when disabled.
  virtual void Click();
};

class TListBox : public TWinControl {
 public:
  explicit TListBox(TComponent* AOwner);
  TStrings* Items() noexcept;
  int ItemHeight() const noexcept;
  void SetItemHeight(int height);
  int ItemIndex() const noexcept;
};

enum class TComboBoxStyle { csDropDown, csSimple, csDropDownList };

class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* AOwner);
  TStrings* Items() noexcept;
  // The selected item's position, -1 when none: editing the text deselects,
  // even when the text typed equals an item's text.
  int ItemIndex() const noexcept;
  void SetItemIndex(int index);
  std::string Text() const;
  void SetText(const std::string& text);
  TComboBoxStyle Style() const noexcept;
  void SetStyle(TComboBoxStyle style);
  int DropDownCount() const noexcept;
  void SetDropDownCount(int count);
  int ItemHeight() const noexcept;
  void SetItemHeight(int height);
};
