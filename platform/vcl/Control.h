// SPDX-License-Identifier: MIT
#pragma once
// A control placed on a form: bounds in the parent's client pixels, enabled
// state, colour and font (or the parent's). The Qt widget behind each control
// stays inside this layer.

#include <memory>

#include "platform/vcl/Color.h"
#include "platform/vcl/Component.h"
#include "platform/vcl/Font.h"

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
