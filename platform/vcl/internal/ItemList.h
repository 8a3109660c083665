// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the items of list and combo boxes.

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Strings.h"

namespace vcl {

// The texts live here so that the list answers after its window is gone;
// the owner mirrors them into its widget through added and cleared.
class ItemList final : public TStrings {
 public:
  ItemList(std::function<void(const std::string&)> added, std::function<void()> cleared);
  int Add(const std::string& text) override;
  void Clear() override;
  int Count() const override;
  std::string Strings(int index) const override;  // throws Exception out of bounds
  // The position of the first item of exactly that text, -1 when none.
  int IndexOf(const std::string& text) const;

 private:
  std::vector<std::string> texts_;
  std::function<void(const std::string&)> added_;
  std::function<void()> cleared_;
};

}  // namespace vcl
