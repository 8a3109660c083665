// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/LabelledControls.h"

#include <algorithm>
#include <optional>

#include "platform/vcl/Label.h"
#include "platform/vcl/WinControl.h"

namespace vcl {
namespace {

bool Overlap(int start1, int length1, int start2, int length2) {
  return std::max(start1, start2) < std::min(start1 + length1, start2 + length2);
}

// How far label stands from control, above it or left of it; nothing where
// it stands elsewhere or further than a line of its text.
std::optional<int> Distance(const TLabel& label, const TControl& control) {
  const int reach = label.Height();
  const int above = control.Top() - (label.Top() + label.Height());
  if (above >= 0 && above <= reach && Overlap(label.Left(), label.Width(), control.Left(), control.Width()))
    return above;
  const int left = control.Left() - (label.Left() + label.Width());
  if (left >= 0 && left <= reach && Overlap(label.Top(), label.Height(), control.Top(), control.Height())) return left;
  return std::nullopt;
}

}  // namespace

TLabel* LabelBeside(const TControl& control) {
  const TWinControl* parent = control.Parent();
  if (!parent) return nullptr;
  TLabel* nearest = nullptr;
  int nearestDistance = 0;
  for (int i = 0; i < parent->ControlCount(); ++i) {
    auto* label = dynamic_cast<TLabel*>(parent->Controls(i));
    if (!label || !label->Visible() || NameOfCaption(label->Caption()).empty()) continue;
    const std::optional<int> distance = Distance(*label, control);
    if (distance && (!nearest || *distance < nearestDistance)) {
      nearest = label;
      nearestDistance = *distance;
    }
  }
  return nearest;
}

std::string NameOfCaption(const std::string& caption) {
  std::string name;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    // "&&" is an ampersand shown; a single one marks the mnemonic.
    if (caption[i] == '&' && ++i == caption.size()) break;
    name += caption[i];
  }
  const auto kept = name.find_last_not_of(" :");
  name.erase(kept == std::string::npos ? 0 : kept + 1);
  name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
  return name;
}

}  // namespace vcl
