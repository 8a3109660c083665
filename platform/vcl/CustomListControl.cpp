// SPDX-License-Identifier: MIT
#include "platform/vcl/CustomListControl.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QWidget>

#include "platform/vcl/Label.h"
#include "platform/vcl/PropertyTable.h"
#include "platform/vcl/internal/ItemList.h"
#include "platform/vcl/internal/ItemViews.h"
#include "platform/vcl/internal/LabelledControls.h"
#include "platform/vcl/internal/MulDiv.h"
#include "platform/vcl/internal/QtBridge.h"

namespace {

// The edit field's own background: lists and combo boxes paint Base.
void ApplyFieldColor(QWidget& widget, TColor color) {
  vcl::SetPaletteColor(widget, vcl::kEveryGroup, {QPalette::Base}, vcl::ToQColor(color));
}

}  // namespace

// The two callbacks lead to pure virtual methods, so the items must not change until the subclass
// is constructed, nor once its destructor has finished.
TCustomListControl::TCustomListControl(TOwner AOwner)
    : TWinControl(AOwner),
      items_(std::make_unique<vcl::ItemList>([this](const std::string& text) { ItemAdded(text); },
                                             [this] { ItemsCleared(); })) {
  // There is no widget yet, so the colour is only stored; SetWidget applies it later.
  SetColor(clWindow);
}

const TPropertyTable& TCustomListControl::ClassProperties() {
  using P = TPropertiesOf<TCustomListControl>;
  static const TPropertyTable table(&TWinControl::ClassProperties(),
                                    {
                                        P::Integer("ItemHeight", &TCustomListControl::SetItemHeight),
                                        P::Strings("Items.Strings", &TCustomListControl::Items),
                                    });
  return table;
}

// Defined here, where ItemList is a complete type, as the unique_ptr needs in order to delete it.
TCustomListControl::~TCustomListControl() = default;

TStrings* TCustomListControl::Items() noexcept { return items_.get(); }

int TCustomListControl::IndexOfItem(const std::string& text) const { return items_->IndexOf(text); }

void TCustomListControl::SetItemHeight(int height) {
  itemHeight_ = height;
  // The cast is unchecked: an ItemView override must return a QAbstractItemView or nullptr.
  // Without a view the height is only stored.
  if (QWidget* view = ItemView()) vcl::ApplyItemHeight(static_cast<QAbstractItemView&>(*view), height);
}

void TCustomListControl::ApplyAppearance() {
  TWinControl::ApplyAppearance();
  if (QWidget* field = Widget()) ApplyFieldColor(*field, Color());
}

void TCustomListControl::Loaded() {
  TWinControl::Loaded();
  // The name is the fallback. The form's Loaded runs after those of its controls and replaces it,
  // through LabelledBy, where a label stands beside the list.
  Announce(Name());
}

void TCustomListControl::Announce(const std::string& name) {
  if (QWidget* widget = Widget()) widget->setAccessibleName(vcl::ToQString(name));
}

void TCustomListControl::LabelledBy(TLabel& label) {
  Announce(vcl::NameOfCaption(label.Caption()));
  // The label's widget must be a QLabel, as the cast is unchecked. If the label has no widget, the
  // accessible name is still set and just the buddy link is left out.
  if (auto* caption = static_cast<QLabel*>(label.Widget())) caption->setBuddy(Widget());
}

void TCustomListControl::ChangeScale(int M, int D) {
  TWinControl::ChangeScale(M, D);
  // The scaled height is stored, so a further scaling starts from it: 16 becomes 20 at 120 over
  // 96.
  SetItemHeight(vcl::MulDiv(itemHeight_, M, D));
}
