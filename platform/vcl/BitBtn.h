// SPDX-License-Identifier: MIT
#pragma once
// A push button with a glyph beside its caption.

#include <optional>

#include "platform/vcl/Button.h"

enum class TBitBtnKind { bkClose };

class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TOwner AOwner);
  // None until one is set: a plain button whose click runs OnClick.
  std::optional<TBitBtnKind> Kind() const noexcept { return kind_; }
  // bkClose: caption "&Close" and the close glyph (an open door, greyed when
  // the button is disabled) left of it, 4 pixels between, the pair centred;
  // no modal result.
  void SetKind(TBitBtnKind kind);
  // bkClose closes the form that holds the button instead of running OnClick.
  void Click() override;

  // The stored settings, listed beside the constructor.
  static const TPropertyTable& ClassProperties();
  const TPropertyTable& Properties() const override { return ClassProperties(); }

 private:
  std::optional<TBitBtnKind> kind_;
};
