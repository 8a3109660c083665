// SPDX-License-Identifier: MIT
#pragma once
// The base of list boxes and combo boxes.

#include <memory>
#include <string>

#include "platform/vcl/Strings.h"
#include "platform/vcl/WinControl.h"

class TLabel;

namespace vcl {
class ItemList;
}

// What list boxes and combo boxes share: the items, kept while the window
// is gone; each drawn ItemHeight pixels high, scaled with the form; read
// from the layout with ItemHeight and Items.Strings; the field's colour; and
// what screen readers are told. A list shows no caption of its own: they
// announce it by the label beside it (LabelledBy), else by the control's
// name, and hear each item come and go as screen readers hear those of the
// toolkit's own lists.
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
  // Announced to screen readers by the caption of label, which stands beside
  // it, and tied to it (the label is for this control, and this control is
  // labelled by it).
  void LabelledBy(TLabel& label);

 protected:
  explicit TCustomListControl(TOwner AOwner);
  // The position of the first item of exactly that text, -1 when none.
  int IndexOfItem(const std::string& text) const;
  // The view that draws the items, a QAbstractItemView; nullptr without a window.
  virtual QWidget* ItemView() const = 0;
  // Mirror the items into the widget.
  virtual void ItemAdded(const std::string& text) = 0;
  virtual void ItemsCleared() = 0;
  // The name screen readers announce the control by.
  virtual void Announce(const std::string& name);
  void ApplyAppearance() override;

 private:
  std::unique_ptr<vcl::ItemList> items_;
  int itemHeight_ = 13;
};
