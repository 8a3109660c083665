#pragma once
// Labels, push buttons, list boxes and combo boxes.

#include <memory>
#include <optional>
#include <string>

#include "platform/vcl/Controls.h"

namespace vcl {
class ItemList;
}

// A caption drawn on its own background (or the parent's colour), aligned
// left and top, on one line. A label has no window of its own for the tab
// sequence and never takes the focus.
class TLabel : public TControl {
 public:
  explicit TLabel(TOwner AOwner);
  const std::string& Caption() const noexcept { return caption_; }
  void SetCaption(const std::string& caption);
  bool AutoSize() const noexcept { return autoSize_; }
  // true: the label fits its caption and font; false: it keeps its size
  // whatever the text.
  void SetAutoSize(bool autoSize);

  // The stored settings, listed beside the constructor.
  static const TPropertyTable& ClassProperties();
  const TPropertyTable& Properties() const override { return ClassProperties(); }

 protected:
  void ApplyAppearance() override;
  void BoundsChanged() override;

 private:
  void AdjustSize();
  std::string caption_;
  bool autoSize_ = true;
  // The caption and font last measured, and the size they take.
  struct Measured {
    std::string caption;
    TFont font;
    int width = 0, height = 0;
  };
  std::optional<Measured> measured_;
};

// A push button that is neither default nor cancel button: Enter and Esc
// leave it alone. An & in the caption underlines the next letter, and Alt
// with that letter, in either case (Shift held or not), presses the button.
class TButton : public TWinControl {
 public:
  explicit TButton(TOwner AOwner);
  const std::string& Caption() const noexcept { return caption_; }
  void SetCaption(const std::string& caption);
  TNotifyEvent OnClick;
  // Presses the button as a click would: runs OnClick (or, for a close
  // button, closes its form). Does nothing when disabled.
  virtual void Click();

  // The stored settings, listed beside the constructor.
  static const TPropertyTable& ClassProperties();
  const TPropertyTable& Properties() const override { return ClassProperties(); }

 protected:
  // For a button drawn by a push-button widget of its own kind.
  TButton(TOwner AOwner, std::unique_ptr<QWidget> pushButton);

 private:
  std::string caption_;
};

// What list boxes and combo boxes share: the items, kept while the window
// is gone; each drawn ItemHeight pixels high, scaled with the form; read
// from the layout with ItemHeight and Items.Strings; the field's colour; and
// the control's name, which screen readers announce the list by, as it shows
// no caption of its own.
class TCustomListControl : public TWinControl {
 public:
  ~TCustomListControl() override;
  TStrings* Items() noexcept;
  int ItemHeight() const noexcept { return itemHeight_; }
  void SetItemHeight(int height);

  // The stored settings, listed beside the constructor.
  static const TPropertyTable& ClassProperties();
  const TPropertyTable& Properties() const override { return ClassProperties(); }
  void Loaded() override;
  void ChangeScale(int M, int D) override;

 protected:
  explicit TCustomListControl(TOwner AOwner);
  // The position of the first item of exactly that text, -1 when none.
  int IndexOfItem(const std::string& text) const;
  // The view that draws the items, a QAbstractItemView; nullptr without a window.
  virtual QWidget* ItemView() const = 0;
  // Mirror the items into the widget.
  virtual void ItemAdded(const std::string& text) = 0;
  virtual void ItemsCleared() = 0;
  void ApplyAppearance() override;

 private:
  std::unique_ptr<vcl::ItemList> items_;
  int itemHeight_ = 13;
};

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
  // or the wheel is selected.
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
  // Names its edit field for screen readers after the control too.
  void Loaded() override;

 protected:
  QWidget* ItemView() const override;
  void ItemAdded(const std::string& text) override;
  void ItemsCleared() override;

 private:
  void CreateComboWidget();
  // The edit field as a combo box wants it: no completion, no length limit
  // below the field's own, and typing deselects.
  void SetUpEditField();
  static constexpr int kDropDownCount = 8;
  int itemIndex_ = -1;
  std::string text_;
};
