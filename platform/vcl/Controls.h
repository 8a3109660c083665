// SPDX-License-Identifier: MIT
#pragma once
// Controls placed on a form: bounds in the parent's client pixels, enabled
// state, colour and font (or the parent's), tab order for windowed controls.
// The Qt widget behind each control stays inside this layer.

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"

class QWidget;
class TWinControl;

class TControl : public TComponent {
 public:
  explicit TControl(TOwner AOwner);
  ~TControl() override;

  TWinControl* Parent() const noexcept { return parent_; }
  virtual void SetParent(TWinControl* parent);

  int Left() const noexcept { return left_; }
  int Top() const noexcept { return top_; }
  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  void SetBounds(int left, int top, int width, int height);

  bool Enabled() const noexcept { return enabled_; }
  void SetEnabled(bool enabled);
  bool Visible() const noexcept { return visible_; }
  void SetVisible(bool visible);

  // Setting a colour or font of its own clears ParentColor / ParentFont;
  // setting those back to true takes the parent's again.
  TColor Color() const noexcept { return color_; }
  void SetColor(TColor color);
  bool ParentColor() const noexcept { return parentColor_; }
  void SetParentColor(bool parentColor);
  const TFont& Font() const noexcept { return font_; }
  void SetFont(const TFont& font);
  bool ParentFont() const noexcept { return parentFont_; }
  void SetParentFont(bool parentFont);

  // The widget that shows this control, created by the subclass; nullptr for
  // a control with no window of its own, and once its form's window is gone.
  QWidget* Widget() const noexcept { return widget_; }

  // The stored settings, listed beside the constructor.
  static const TPropertyTable& ClassProperties();
  const TPropertyTable& Properties() const override { return ClassProperties(); }

  // Form scaling: bounds and own font in the proportion M / D.
  virtual void ChangeScale(int M, int D);
  // Applies the colours and font read from the layout, unless the parent
  // is still being read: its own Loaded hands them down then.
  void Loaded() override;

 protected:
  // Takes the widget; Qt may destroy it first (with its parent's window),
  // after which Widget() is nullptr and the control keeps its settings.
  void SetWidget(std::unique_ptr<QWidget> widget);
  // Push the settings to the widget; the subclass adds its own.
  virtual void ApplyGeometry();
  virtual void ApplyAppearance();
  // The stored bounds changed by the window itself (the operator resizing a
  // form): record them without applying them back.
  void RecordBounds(int left, int top, int width, int height) noexcept;
  // Bounds changed through SetBounds; AutoSize labels recompute here.
  virtual void BoundsChanged() {}
  // The parent's colour or font changed: a control that takes them follows.
  void ParentAppearanceChanged();
  // A colour or font setting changed: applied now, or at Loaded while the
  // layout is read, when each of several settings would restyle the widget.
  void AppearanceChanged();

 private:
  friend class TWinControl;
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool enabled_ = true;
  bool visible_ = true;
  TColor color_ = clBtnFace;
  bool parentColor_ = false;
  TFont font_;
  bool parentFont_ = true;
  QWidget* widget_ = nullptr;  // owned; cleared when Qt destroys it
};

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
