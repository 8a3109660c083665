// SPDX-License-Identifier: MIT
#pragma once
// A font as the form layout stores it.

#include <string>

#include "platform/vcl/Color.h"

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = -11;  // negative: character height in pixels, as stored
  int Charset = 1;   // DEFAULT_CHARSET
  TColor Color = clWindowText;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  friend bool operator==(const TFont&, const TFont&) = default;
};
