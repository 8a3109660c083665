// SPDX-License-Identifier: MIT
#include "platform/vcl/Color.h"

#include <array>

#include "platform/vcl/internal/QtBridge.h"

namespace {

struct NamedColor {
  const char* name;
  TColor color;
};

// The array's size follows from its entries, so a new colour needs only a line here to be found by
// IdentToColor.
constexpr std::array kColorNames{
    NamedColor{"clBlack", clBlack},         NamedColor{"clMaroon", clMaroon},
    NamedColor{"clGreen", clGreen},         NamedColor{"clOlive", clOlive},
    NamedColor{"clNavy", clNavy},           NamedColor{"clPurple", clPurple},
    NamedColor{"clTeal", clTeal},           NamedColor{"clGray", clGray},
    NamedColor{"clSilver", clSilver},       NamedColor{"clRed", clRed},
    NamedColor{"clLime", clLime},           NamedColor{"clYellow", clYellow},
    NamedColor{"clBlue", clBlue},           NamedColor{"clFuchsia", clFuchsia},
    NamedColor{"clAqua", clAqua},           NamedColor{"clWhite", clWhite},
    NamedColor{"clWindow", clWindow},       NamedColor{"clWindowText", clWindowText},
    NamedColor{"clHighlight", clHighlight}, NamedColor{"clHighlightText", clHighlightText},
    NamedColor{"clBtnFace", clBtnFace},     NamedColor{"clGrayText", clGrayText},
    NamedColor{"clBtnText", clBtnText},
};

}  // namespace

// Compares exactly, case included: "clTeal" is found, "clteal" is not. On false, color keeps the
// value the caller gave it.
bool IdentToColor(const std::string& name, TColor& color) {
  for (const NamedColor& named : kColorNames) {
    if (name == named.name) {
      color = named.color;
      return true;
    }
  }
  return false;
}

// The mask drops the alpha byte that QRgb holds on top. Red and blue swap places against TColor:
// clMaroon, 0x000080, gives 0x800000.
std::uint32_t ColorToRGB(TColor color) { return vcl::ToQColor(color).rgb() & 0xFFFFFFu; }
