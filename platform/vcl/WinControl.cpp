// SPDX-License-Identifier: MIT
#include "platform/vcl/WinControl.h"

#include <QWidget>

#include <algorithm>

#include "platform/vcl/PropertyTable.h"

TWinControl::TWinControl(TOwner AOwner) : TControl(AOwner) {}

const TPropertyTable& TWinControl::ClassProperties() {
  using P = TPropertiesOf<TWinControl>;
  static const TPropertyTable table(&TControl::ClassProperties(), {
                                                                      P::Integer("TabOrder", &TWinControl::SetTabOrder),
                                                                  });
  return table;
}

// Children are detached here, not deleted.
TWinControl::~TWinControl() {
  // Children owned elsewhere outlive this one without a dangling parent.
  for (TControl* child : children_) child->parent_ = nullptr;
}

void TWinControl::InsertControl(TControl* child) {
  children_.push_back(child);
  // Controls that are not windowed, such as labels, join the children but take no tab place; a
  // windowed one goes last.
  if (auto* windowed = dynamic_cast<TWinControl*>(child)) tabList_.push_back(windowed);
  UpdateTabChain();
}

void TWinControl::RemoveControl(TControl* child) {
  std::erase(children_, child);
  std::erase(tabList_, child);
  UpdateTabChain();
}

// The place is looked up in the parent's list rather than stored, so it cannot disagree with it;
// without a parent it is -1.
int TWinControl::TabOrder() const noexcept {
  if (!Parent()) return -1;
  const auto& places = Parent()->tabList_;
  auto found = std::find(places.begin(), places.end(), this);
  return found == places.end() ? -1 : static_cast<int>(found - places.begin());
}

void TWinControl::SetTabOrder(int order) {
  TWinControl* parent = Parent();
  if (!parent) return;
  auto& places = parent->tabList_;
  std::erase(places, this);
  // Clamped after the control itself is taken out: in A, B, C, moving A to 2 or to 9 leaves B, C
  // and gives B, C, A.
  order = std::clamp(order, 0, static_cast<int>(places.size()));
  places.insert(places.begin() + order, this);
  parent->UpdateTabChain();
}

void TWinControl::SetTabStop(bool stop) {
  tabStop_ = stop;
  // A control that is no tab stop can still take the focus by a click.
  if (QWidget* widget = Widget()) widget->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
  if (Parent()) Parent()->UpdateTabChain();
}

bool TWinControl::Focused() const { return Widget() && Widget()->hasFocus(); }

void TWinControl::SetFocus() {
  if (QWidget* widget = Widget()) widget->setFocus(Qt::OtherFocusReason);
}

void TWinControl::UpdateTabChain() {
  QWidget* previous = nullptr;
  for (TWinControl* control : tabList_) {
    QWidget* widget = control->Widget();
    // A skipped control keeps its place in tabList_, so it returns to the same spot once it has a
    // widget and is a tab stop again.
    if (!widget || !control->tabStop_) continue;
    if (previous) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

void TWinControl::ApplyAppearance() {
  TControl::ApplyAppearance();
  // Runs after the control's own appearance is applied, so children that follow their parent see
  // the new values.
  for (TControl* child : children_) child->ParentAppearanceChanged();
}

void TWinControl::ChangeScale(int M, int D) {
  TControl::ChangeScale(M, D);
  // Reaches the whole tree below, as windowed children pass the call on to theirs.
  for (TControl* child : children_) child->ChangeScale(M, D);
}
