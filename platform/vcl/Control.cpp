// SPDX-License-Identifier: MIT
#include "platform/vcl/Control.h"

#include <QWidget>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/vcl/PropertyTable.h"
#include "platform/vcl/WinControl.h"
#include "platform/vcl/internal/MulDiv.h"
#include "platform/vcl/internal/QtBridge.h"

using vcl::MulDiv;

namespace {

// An integer value is cast to a colour as it stands, with no range check. Every other kind must be
// an identifier that IdentToColor knows, or the read fails with EReadError.
TColor ReadColor(const TLayoutValue& value) {
  if (value.GetKind() == TLayoutValue::Kind::Integer) return static_cast<TColor>(value.AsInteger());
  TColor color = clBlack;
  if (!IdentToColor(value.AsIdentifier(), color)) throw EReadError("Invalid property value");
  return color;
}

// The layouts name the default character set, the one a font is drawn in.
void ReadCharset(TFont& font, const TLayoutValue& value) {
  if (value.AsIdentifier() != "DEFAULT_CHARSET") throw EReadError("Invalid property value");
  font.Charset = 1;
}

void ReadFontStyle(TFont& font, const TLayoutValue& value) {
  // The stored set gives the whole style, so all four flags are cleared first: an empty set yields
  // a plain font, and a set holding just fsBold yields bold alone.
  font.Bold = font.Italic = font.Underline = font.StrikeOut = false;
  for (const std::string& style : value.AsSet()) {
    if (style != "fsBold") throw EReadError("Invalid property value");
    font.Bold = true;
  }
}

// A Font.* setting: read changes the control's font, which it then takes as
// its own.
TPropertyTable::Property FontProperty(std::string name, void (*read)(TFont& font, const TLayoutValue& value)) {
  return TPropertiesOf<TControl>::Custom(std::move(name), [read](TControl& control, const TLayoutValue& value) {
    // The reader works on a copy, so a value that throws leaves the control's font as it was.
    // SetFont also clears ParentFont, so a ParentFont of True has to be applied after the Font
    // settings to win over them.
    TFont font = control.Font();
    read(font, value);
    control.SetFont(font);
  });
}

// The values index the bounds array in BoundsProperty, so their order must stay left, top, width,
// height.
enum BoundsSide { kLeft, kTop, kWidth, kHeight };

// A Left/Top/Width/Height setting: that one side read, the other three kept.
TPropertyTable::Property BoundsProperty(std::string name, BoundsSide side) {
  return TPropertiesOf<TControl>::Custom(std::move(name), [side](TControl& control, const TLayoutValue& value) {
    int bounds[] = {control.Left(), control.Top(), control.Width(), control.Height()};
    bounds[side] = value.AsInt();
    control.SetBounds(bounds[kLeft], bounds[kTop], bounds[kWidth], bounds[kHeight]);
  });
}

}  // namespace

TControl::TControl(TOwner AOwner) : TComponent(AOwner) {}

const TPropertyTable& TControl::ClassProperties() {
  using P = TPropertiesOf<TControl>;
  // Built on the first call and shared by all controls. The link to the base table lets a lookup
  // go on to the settings of TComponent.
  static const TPropertyTable table(
      &TComponent::ClassProperties(),
      {
          BoundsProperty("Left", kLeft),
          BoundsProperty("Top", kTop),
          BoundsProperty("Width", kWidth),
          BoundsProperty("Height", kHeight),
          P::Boolean("Enabled", &TControl::SetEnabled),
          P::Custom("Color", [](TControl& c, const TLayoutValue& v) { c.SetColor(ReadColor(v)); }),
          P::Boolean("ParentColor", &TControl::SetParentColor),
          P::Boolean("ParentFont", &TControl::SetParentFont),
          FontProperty("Font.Name", [](TFont& f, const TLayoutValue& v) { f.Name = v.AsString(); }),
          FontProperty("Font.Height", [](TFont& f, const TLayoutValue& v) { f.Height = v.AsInt(); }),
          FontProperty("Font.Charset", ReadCharset),
          FontProperty("Font.Color", [](TFont& f, const TLayoutValue& v) { f.Color = ReadColor(v); }),
          FontProperty("Font.Style", ReadFontStyle),
      });
  return table;
}

TControl::~TControl() {
  // The parent drops the control while its widget still exists. Deleting the widget here also ends
  // the destroyed connection made in SetWidget, which captures this and must not outlive the
  // control.
  if (parent_) parent_->RemoveControl(this);
  delete std::exchange(widget_, nullptr);
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_) parent_->RemoveControl(this);
  parent_ = parent;
  // The widget moves first, so that the tab chain links widgets of one window.
  if (widget_) {
    widget_->setParent(parent_ ? parent_->ClientWidget() : nullptr);
    // QWidget::setParent hides the widget, so the stored visibility is applied again. Without a
    // parent it stays hidden, since showing it would open it as a window of its own.
    if (parent_) widget_->setVisible(visible_);
  }
  if (parent_) parent_->InsertControl(this);
  ParentAppearanceChanged();
  ApplyGeometry();
  if (parent_) parent_->ChildBoundsChanged();
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // Negative sizes become 0 before the comparison, so a width of -5 on a control already 0 wide
  // counts as no change.
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Unchanged bounds stop here, which also ends the recursion when a BoundsChanged override calls
  // SetBounds with the size it has already reached.
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  // Recorded first, because ApplyGeometry, BoundsChanged and the parent's ChildBoundsChanged read
  // the stored bounds.
  RecordBounds(left, top, width, height);
  ApplyGeometry();
  BoundsChanged();
  if (parent_) parent_->ChildBoundsChanged();
}

void TControl::RecordBounds(int left, int top, int width, int height) noexcept {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
}

void TControl::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (widget_) widget_->setEnabled(enabled);
}

void TControl::SetVisible(bool visible) {
  visible_ = visible;
  if (widget_) widget_->setVisible(visible);
  // A form leaves hidden controls out of its scrolling extent, so showing or hiding one can change
  // that extent.
  if (parent_) parent_->ChildBoundsChanged();
}

void TControl::SetColor(TColor color) {
  color_ = color;
  parentColor_ = false;
  AppearanceChanged();
}

void TControl::SetParentColor(bool parentColor) {
  parentColor_ = parentColor;
  // Turning the flag off keeps the colour last taken from the parent. Turning it on without a
  // parent only records the wish, and SetParent takes the colour later.
  if (parentColor) ParentAppearanceChanged();
}

void TControl::SetFont(const TFont& font) {
  font_ = font;
  parentFont_ = false;
  AppearanceChanged();
}

void TControl::SetParentFont(bool parentFont) {
  parentFont_ = parentFont;
  if (parentFont) ParentAppearanceChanged();
}

void TControl::ParentAppearanceChanged() {
  if (!parent_) return;
  if (parentColor_) color_ = parent_->Color();
  if (parentFont_) font_ = parent_->Font();
  AppearanceChanged();
}

void TControl::SetWidget(std::unique_ptr<QWidget> widget) {
  delete std::exchange(widget_, widget.release());
  if (!widget_) return;
  // When Qt deletes the widget along with the parent's window, the pointer is cleared. Later
  // setters then only store their values, and the destructor has nothing left to delete.
  QObject::connect(widget_, &QObject::destroyed, [this] { widget_ = nullptr; });
  if (parent_) widget_->setParent(parent_->ClientWidget());
  // Settings made before the widget existed were only stored, so they are pushed to it from here
  // on.
  widget_->setEnabled(enabled_);
  ApplyGeometry();
  AppearanceChanged();
  if (parent_) widget_->setVisible(visible_);
}

void TControl::ApplyGeometry() {
  if (widget_) widget_->setGeometry(left_, top_, width_, height_);
}

void TControl::AppearanceChanged() {
  if (!Loading()) ApplyAppearance();
}

void TControl::Loaded() {
  // Clears Loading, so that a colour or font changed after this point is applied at once.
  TComponent::Loaded();
  if (!parent_ || !parent_->Loading()) ApplyAppearance();
}

void TControl::ApplyAppearance() {
  if (widget_) vcl::ApplyFont(*widget_, font_);
}

void TControl::ChangeScale(int M, int D) {
  // Only an own font is scaled here. SetFont clears ParentFont, so calling it for a control that
  // follows its parent would cut it off from the parent's font.
  if (!parentFont_) {
    TFont font = font_;
    font.Height = MulDiv(font.Height, M, D);
    SetFont(font);
  }
  // With M 120 and D 96, a left of 80 becomes 100 and a font height of -16 becomes -20. The font
  // is set before the bounds, so a BoundsChanged override already sees the scaled one.
  SetBounds(MulDiv(left_, M, D), MulDiv(top_, M, D), MulDiv(width_, M, D), MulDiv(height_, M, D));
}
