// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: what list and combo boxes do to their item
// views: the fixed height each item is drawn at, and the word to screen
// readers when items come or go.

class QAbstractItemView;

namespace vcl {

// Every item of view drawn height pixels high.
void ApplyItemHeight(QAbstractItemView& view, int height);

enum ItemsChange { ItemsCame, ItemsGo };
// Tells screen readers that the items first to last of view came, or are
// about to go, as the toolkit tells them of any other object that comes or
// goes: Qt's bridge passes on no word of a list's rows. Call after the items
// came, or before they go.
void AnnounceItems(QAbstractItemView& view, int first, int last, ItemsChange change);

}  // namespace vcl
