// SPDX-License-Identifier: MIT
#pragma once
// Labels: a caption on a form, with no window of its own.

#include <optional>
#include <string>
#include <utility>

#include "platform/vcl/Control.h"

// A caption drawn on its own background (or the parent's colour), aligned
// left and top, on one line. A label has no window of its own for the tab
// sequence and never takes the focus. One that keeps its size cuts a caption
// wider than itself, and then offers the whole caption as its tooltip and as
// its description for screen readers.
class TLabel : public TControl {
 public:
  explicit TLabel(TOwner AOwner);
  const std::string& Caption() const noexcept { return caption_; }
  void SetCaption(const std::string& caption);
  bool AutoSize() const noexcept { return autoSize_; }
  // true: the label fits its caption and font; false: it keeps its size
  // whatever the text.
  void SetAutoSize(bool autoSize);

  // The stored settings, listed beside the constructor.
  static const TPropertyTable& ClassProperties();
  const TPropertyTable& Properties() const override { return ClassProperties(); }

 protected:
  void ApplyAppearance() override;
  void BoundsChanged() override;

 private:
  void AdjustSize();
  // The caption's width and height in the label's font.
  std::pair<int, int> Measure();
  // A caption cut by the label's size is offered whole elsewhere.
  void OfferWholeCaption();
  std::string caption_;
  bool autoSize_ = true;
  // The caption and font last measured, and the size they take.
  struct Measured {
    std::string caption;
    TFont font;
    int width = 0, height = 0;
  };
  std::optional<Measured> measured_;
};
