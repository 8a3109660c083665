// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/QtBridge.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <map>

namespace {

constexpr bool IsSystemColor(TColor color) { return (static_cast<std::uint32_t>(color) >> 24) == 0xFF; }

QPalette DesktopPalette() { return QGuiApplication::instance() ? QGuiApplication::palette() : QPalette(); }

// The palette role that stands for each system colour on this desktop.
QPalette::ColorRole SystemRole(TColor color) {
  switch (color) {
    case clWindow: return QPalette::Base;
    case clHighlight: return QPalette::Highlight;
    case clHighlightText: return QPalette::HighlightedText;
    case clBtnFace: return QPalette::Button;
    case clBtnText: return QPalette::ButtonText;
    case clGrayText: return QPalette::PlaceholderText;
    case clWindowText:
    default: return QPalette::WindowText;
  }
}

void InstallFontSubstitutes() {
  // The layouts name the designer's bitmap font, which Debian does not ship.
  // Liberation Sans is drawn to Arial's metrics, the closest match to its
  // widths at small sizes; DejaVu Sans is on every Debian desktop.
  static const bool installed = [] {
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    return true;
  }();
  (void)installed;
}

// The family to draw name in: name itself where installed, otherwise its
// first installed substitute. Qt would find the substitute too, but only
// after searching the font configuration's fallbacks for the missing name,
// once per size and weight: several per cent of a whole window's start-up.
// Installed means listed: asking per family would have the font
// configuration resolve each name as an alias first, which costs as much.
QString InstalledFamily(const std::string& name) {
  InstallFontSubstitutes();
  // Without an application there is no font database to ask.
  if (!QGuiApplication::instance()) return vcl::ToQString(name);
  static const QStringList installed = QFontDatabase::families();
  static std::map<std::string, QString, std::less<>> known;
  if (const auto found = known.find(name); found != known.end()) return found->second;
  const auto isInstalled = [](const QString& family) { return installed.contains(family, Qt::CaseInsensitive); };
  QString family = vcl::ToQString(name);
  if (!isInstalled(family)) {
    const QStringList substitutes = QFont::substitutes(family);
    const auto substitute = std::find_if(substitutes.begin(), substitutes.end(), isInstalled);
    if (substitute != substitutes.end()) family = *substitute;
  }
  return known.emplace(name, family).first->second;
}

}  // namespace

namespace vcl {

QColor ToQColor(TColor color) {
  if (IsSystemColor(color)) return DesktopPalette().color(QPalette::Active, SystemRole(color));
  const auto bgr = static_cast<std::uint32_t>(color);
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

QFont ToQFont(const TFont& font) {
  QFont out(InstalledFamily(font.Name));
  // A negative height is the character height in pixels; a positive one
  // the cell height, which includes the internal leading.
  if (font.Height < 0) out.setPixelSize(-font.Height);
  if (font.Height > 0) out.setPixelSize(std::max(1, font.Height * 4 / 5));
  out.setBold(font.Bold);
  out.setItalic(font.Italic);
  out.setUnderline(font.Underline);
  out.setStrikeOut(font.StrikeOut);
  return out;
}

void SetPaletteColor(QWidget& widget, std::initializer_list<QPalette::ColorGroup> groups,
                     std::initializer_list<QPalette::ColorRole> roles, const QColor& color) {
  // Each setPalette resolves against every ancestor's palette and hands the
  // result down: a widget that shows these colours already, its own or the
  // ones it takes from its parent or the desktop, is left alone. Should the
  // parent's colours change, the control is given its own again then.
  const QPalette& current = widget.palette();
  bool held = true;
  for (QPalette::ColorGroup group : groups)
    for (QPalette::ColorRole role : roles) held = held && current.color(group, role) == color;
  if (held) return;
  QPalette palette = current;
  for (QPalette::ColorGroup group : groups)
    for (QPalette::ColorRole role : roles) palette.setColor(group, role, color);
  widget.setPalette(palette);
}

void ApplyFont(QWidget& widget, const TFont& font) {
  const QFont drawn = ToQFont(font);
  if (widget.font() != drawn || widget.font().resolveMask() != drawn.resolveMask()) widget.setFont(drawn);
  // Only the enabled groups: a disabled control keeps the style's grey text.
  SetPaletteColor(widget, {QPalette::Active, QPalette::Inactive},
                  {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}, ToQColor(font.Color));
}

void ApplyBackground(QWidget& widget, TColor color) {
  SetPaletteColor(widget, kEveryGroup, {QPalette::Window}, ToQColor(color));
  widget.setAutoFillBackground(true);
}

}  // namespace vcl
