// SPDX-License-Identifier: MIT
#pragma once
// Push buttons.

#include <memory>
#include <string>

#include "platform/vcl/WinControl.h"

// A push button that is neither default nor cancel button: Enter and Esc
// leave it alone. An & in the caption underlines the next letter, and Alt
// with that letter, in either case (Shift held or not), presses the button.
class TButton : public TWinControl {
 public:
  explicit TButton(TOwner AOwner);
  const std::string& Caption() const noexcept { return caption_; }
  void SetCaption(const std::string& caption);
  TNotifyEvent OnClick;
  // Presses the button as a click would: runs OnClick (or, for a close
  // button, closes its form). Does nothing when disabled.
  virtual void Click();

  // The stored settings, listed beside the constructor.
  static const TPropertyTable& ClassProperties();
  const TPropertyTable& Properties() const override { return ClassProperties(); }

 protected:
  // For a button drawn by a push-button widget of its own kind.
  TButton(TOwner AOwner, std::unique_ptr<QWidget> pushButton);

 private:
  std::string caption_;
};
