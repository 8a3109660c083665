// SPDX-License-Identifier: MIT
#pragma once
// A control with a window of its own: a place in its parent's tab order,
// focus, and children of its own.

#include <vector>

#include "platform/vcl/Control.h"

class TWinControl : public TControl {
 public:
  explicit TWinControl(TOwner AOwner);
  ~TWinControl() override;

  // The place among the parent's windowed controls. A control takes the next
  // free place when it is parented; setting a place moves the others along.
  int TabOrder() const noexcept;
  void SetTabOrder(int order);
  bool TabStop() const noexcept { return tabStop_; }
  void SetTabStop(bool stop);
  bool Focused() const;
  void SetFocus();

  // Children in the order they were parented.
  int ControlCount() const noexcept { return static_cast<int>(children_.size()); }
  TControl* Controls(int index) const { return children_.at(static_cast<std::size_t>(index)); }

  // Whether the control has a window (a widget) now.
  bool HandleAllocated() const noexcept { return Widget() != nullptr; }

  // The stored settings, listed beside the constructor.
  static const TPropertyTable& ClassProperties();
  const TPropertyTable& Properties() const override { return ClassProperties(); }
  void ChangeScale(int M, int D) override;

 protected:
  friend class TControl;
  // Where the children's widgets go; the form puts them in its scrolled area.
  virtual QWidget* ClientWidget() const { return Widget(); }
  // A child was added, moved or resized: the form updates its scroll range.
  virtual void ChildBoundsChanged() {}
  // Links the focus chain of the child widgets in tab order, leaving out
  // controls without a window and those that are no tab stop.
  void UpdateTabChain();
  void ApplyAppearance() override;

 private:
  void InsertControl(TControl* child);
  void RemoveControl(TControl* child);

  bool tabStop_ = true;
  std::vector<TControl*> children_;
  std::vector<TWinControl*> tabList_;  // windowed children by tab place
};
