/*
 * Implements a push button that can serve as a form's close button, taking its glyph from a bitmap
 * linked into the program. A layout's Kind value arrives in ReadProperty, which turns the
 * identifier into a SetKind call. SetKind stores the kind and sets the widget's icon to match, and
 * Click later reads that stored kind to choose between closing the form and the inherited click.
 */
#include "platform/vcl/Buttons.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>

#include "platform/vcl/Forms.h"
#include "platform/vcl/Layout.h"
#include "platform/vcl/QtBridge.h"
#include "platform/vcl/Resources.h"

extern const char vcl_bbclose_bmp[];
extern const std::size_t vcl_bbclose_bmp_size;

// A view of the linked array, not a copy; it stays valid as long as the program runs.
std::span<const std::byte> vcl::CloseGlyphBitmap() noexcept {
  return {reinterpret_cast<const std::byte*>(vcl_bbclose_bmp), vcl_bbclose_bmp_size};
}

namespace {

constexpr int kGlyphSize = 18;

// The glyph's two images; the colour of its bottom-left pixel is transparent.
QIcon CloseGlyph() {
  const auto bytes = vcl::CloseGlyphBitmap();
  QImage strip = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "BMP")
                     .convertToFormat(QImage::Format_ARGB32);
  // Taken before the loop, which clears this pixel too.
  const QRgb clear = strip.pixel(0, strip.height() - 1);
  for (int y = 0; y < strip.height(); ++y)
    for (int x = 0; x < strip.width(); ++x)
      if (strip.pixel(x, y) == clear) strip.setPixel(x, y, qRgba(0, 0, 0, 0));
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(strip.copy(0, 0, kGlyphSize, kGlyphSize)), QIcon::Normal);
  icon.addPixmap(QPixmap::fromImage(strip.copy(kGlyphSize, 0, kGlyphSize, kGlyphSize)), QIcon::Disabled);
  return icon;
}

}  // namespace

TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner) {}

// Any kind but bkClose only removes the icon; the caption stays as it was.
void TBitBtn::SetKind(TBitBtnKind kind) {
  kind_ = kind;
  auto* button = static_cast<QPushButton*>(Widget());
  if (kind == TBitBtnKind::bkClose) {
    SetCaption("&Close");
    if (button) {
      // The style draws the icon left of the text, 4 pixels between, the
      // pair centred.
      button->setIcon(CloseGlyph());
      button->setIconSize(QSize(kGlyphSize, kGlyphSize));
    }
  } else if (button) {
    button->setIcon(QIcon());
  }
}

void TBitBtn::Click() {
  if (kind_ != TBitBtnKind::bkClose) return TButton::Click();
  if (!Enabled()) return;
  if (TForm* form = vcl::ParentForm(this)) form->Close();
}

// Names other than Kind go to the base class. An unknown identifier throws before SetKind runs, so
// the button keeps its earlier kind.
bool TBitBtn::ReadProperty(const std::string& name, const TLayoutValue& value) {
  if (name != "Kind") return TButton::ReadProperty(name, value);
  const std::string& kind = value.AsIdentifier();
  if (kind == "bkClose") SetKind(TBitBtnKind::bkClose);
  else if (kind == "bkCustom") SetKind(TBitBtnKind::bkCustom);
  else throw EReadError("Invalid property value");
  return true;
}
