// SPDX-License-Identifier: MIT
#include "platform/vcl/BitBtn.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>

#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/Form.h"
#include "platform/vcl/PropertyTable.h"
#include "platform/vcl/internal/Dib.h"
#include "platform/vcl/internal/Resources.h"

namespace {

// Side in pixels of each square image in the strip: the normal one covers x 0 to 17 and the
// disabled one x 18 to 35.
constexpr int kGlyphSize = 18;

// The glyph's two images; the colour of its bottom-left pixel is transparent.
QIcon CloseGlyph() {
  // The conversion gives every pixel four bytes with an alpha part, so the rows below can be read
  // as QRgb and can hold transparency.
  QImage strip = vcl::ReadBitmapFile(vcl::CloseGlyphBitmap()).convertToFormat(QImage::Format_ARGB32);
  // Copied out before the loop, which overwrites this very pixel when it reaches the last row.
  const QRgb clear = strip.pixel(0, strip.height() - 1);
  for (int y = 0; y < strip.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(strip.scanLine(y));
    std::replace(row, row + strip.width(), clear, qRgba(0, 0, 0, 0));
  }
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(strip.copy(0, 0, kGlyphSize, kGlyphSize)), QIcon::Normal);
  icon.addPixmap(QPixmap::fromImage(strip.copy(kGlyphSize, 0, kGlyphSize, kGlyphSize)), QIcon::Disabled);
  return icon;
}

constexpr int kGlyphSpacing = 4;

// Draws its glyph and caption itself: glyph left of the caption with exactly
// kGlyphSpacing pixels between, the pair centred, which no style promises.
class BitBtnWidget final : public QPushButton {
 protected:
  void paintEvent(QPaintEvent*) override {
    // Without a glyph, as before any kind is set, the style draws the whole button.
    if (icon().isNull()) return paintPlain();
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    if (hasFocus()) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
      painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
    QRect content = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    if (isDown())
      content.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                        style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    // The same flags measure and draw the caption, so the & of a mnemonic takes no width in
    // either.
    int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
    if (!style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this)) flags |= Qt::TextHideMnemonic;
    const QSize glyph = iconSize();
    const int textWidth = fontMetrics().size(flags, text()).width();
    // With content 100 wide starting at 0 and a caption 30 wide, the pair takes 18 + 4 + 30 = 52,
    // so the glyph starts at 24 and the caption at 46. A pair wider than the content sticks out on
    // both sides.
    const int left = content.left() + (content.width() - (glyph.width() + kGlyphSpacing + textWidth)) / 2;
    const QPixmap image = icon().pixmap(glyph, devicePixelRatio(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    painter.drawPixmap(left, content.top() + (content.height() - glyph.height()) / 2, image);
    const QRect textRect(left + glyph.width() + kGlyphSpacing, content.top(), textWidth + 1, content.height());
    style()->drawItemText(&painter, textRect, flags, palette(), isEnabled(), text(), QPalette::ButtonText);
  }

 private:
  void paintPlain() {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButton, option);
  }
};

}  // namespace

// The base constructor casts the widget to QPushButton and connects its clicked signal to the
// virtual Click, so a mouse click reaches the override below.
TBitBtn::TBitBtn(TOwner AOwner) : TButton(AOwner, std::make_unique<BitBtnWidget>()) {}

const TPropertyTable& TBitBtn::ClassProperties() {
  using P = TPropertiesOf<TBitBtn>;
  static const TPropertyTable table(
      &TButton::ClassProperties(),
      {
          P::Enum<TBitBtnKind>("Kind", &TBitBtn::SetKind, {{"bkClose", TBitBtnKind::bkClose}}),
      });
  return table;
}

static const RegisterComponentClass<TBitBtn> registration("TBitBtn");

// The caption goes through TButton::SetCaption, which also renews the Alt+Shift shortcut for the
// letter C. Without a widget the kind and caption are still stored.
void TBitBtn::SetKind(TBitBtnKind kind) {
  kind_ = kind;
  SetCaption("&Close");
  if (auto* button = static_cast<QPushButton*>(Widget())) {
    button->setIcon(CloseGlyph());
    button->setIconSize(QSize(kGlyphSize, kGlyphSize));
  }
}

void TBitBtn::Click() {
  // An empty kind_ compares unequal to bkClose, so a button with no kind set takes the inherited
  // click, which checks Enabled itself.
  if (kind_ != TBitBtnKind::bkClose) return TButton::Click();
  if (!Enabled()) return;
  if (TForm* form = GetParentForm(this)) form->Close();
}
