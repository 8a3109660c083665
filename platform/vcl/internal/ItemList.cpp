// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/ItemList.h"

#include <utility>

#include "platform/vcl/Exception.h"

namespace vcl {

// Keeps the texts and reports each change to the owner after making it, so the callbacks see the
// list already updated. Both callbacks are called unchecked and must not be empty.
ItemList::ItemList(std::function<void(const std::string&)> added, std::function<void()> cleared)
    : added_(std::move(added)), cleared_(std::move(cleared)) {}

int ItemList::Add(const std::string& text) {
  texts_.push_back(text);
  added_(text);
  // The new item's index: the first one added gets 0.
  return static_cast<int>(texts_.size()) - 1;
}

void ItemList::Clear() {
  texts_.clear();
  cleared_();
}

int ItemList::Count() const { return static_cast<int>(texts_.size()); }

std::string ItemList::Strings(int index) const {
  if (index < 0 || index >= Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  return texts_[static_cast<std::size_t>(index)];
}

// Compares case-sensitively; of duplicates, the lowest index wins.
int ItemList::IndexOf(const std::string& text) const {
  for (std::size_t i = 0; i < texts_.size(); ++i)
    if (texts_[i] == text) return static_cast<int>(i);
  return -1;
}

}  // namespace vcl
