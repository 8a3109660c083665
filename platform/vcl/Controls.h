#pragma once
// Controls placed on a form: bounds in the parent's client pixels, enabled
// state, colour and font (or the parent's), tab order for windowed controls.
// The Qt widget behind each control stays inside this layer.

#include <memory>
#include <string>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"

class QWidget;
class TWinControl;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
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

  TColor Color() const noexcept { return color_; }
  void SetColor(TColor color);
  bool ParentColor() const noexcept { return parentColor_; }
  void SetParentColor(bool parentColor);
  const TFont& Font() const noexcept { return font_; }
  void SetFont(const TFont& font);
  bool ParentFont() const noexcept { return parentFont_; }
  void SetParentFont(bool parentFont);

  // The widget that shows this control, created by the subclass; nullptr for
  // a control with no window of its own.
  QWidget* Widget() const noexcept { return widget_.get(); }

 protected:
  void SetWidget(std::unique_ptr<QWidget> widget);
  virtual void ApplyGeometry();
  virtual void ApplyAppearance();

 private:
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool enabled_ = true;
  bool visible_ = true;
  TColor color_ = clBtnFace;
  bool parentColor_ = false;
  TFont font_;
  bool parentFont_ = true;
  std::unique_ptr<QWidget> widget_;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  int TabOrder() const noexcept { return tabOrder_; }
  void SetTabOrder(int order);
  bool TabStop() const noexcept { return tabStop_; }
  void SetTabStop(bool stop);
  bool Focused() const;
  void SetFocus();

  // Children in the order they were parented.
  int ControlCount() const noexcept;
  TControl* Controls(int index) const;

  // Whether the window of this control exists (created when its form is shown).
  bool HandleAllocated() const noexcept { return handleAllocated_; }

 protected:
  friend class TControl;
  // Called once when the control's window is first created; TOleControl
  // activates its object here.
  virtual void CreateWnd();
  void InsertControl(TControl* child);
  void RemoveControl(TControl* child);

 private:
  int tabOrder_ = -1;
  bool tabStop_ = true;
  bool handleAllocated_ = false;
  std::vector<TControl*> children_;
};
