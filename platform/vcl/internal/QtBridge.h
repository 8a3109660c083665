// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the conversions between its texts, colours and
// fonts and Qt's, and the palette settings that apply them to a widget.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <initializer_list>
#include <string>

#include "platform/vcl/Color.h"
#include "platform/vcl/Font.h"

class QWidget;

namespace vcl {

inline QString ToQString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string FromQString(const QString& text) { return text.toUtf8().toStdString(); }

QColor ToQColor(TColor color);
QFont ToQFont(const TFont& font);
// Font, and the text colour in the palette roles a widget draws text with.
void ApplyFont(QWidget& widget, const TFont& font);
// The widget's own background in color, painted by the widget itself.
void ApplyBackground(QWidget& widget, TColor color);
// Sets color for roles in groups of widget's palette, unless it holds it already.
void SetPaletteColor(QWidget& widget, std::initializer_list<QPalette::ColorGroup> groups,
                     std::initializer_list<QPalette::ColorRole> roles, const QColor& color);
inline constexpr std::initializer_list<QPalette::ColorGroup> kEveryGroup{QPalette::Active, QPalette::Inactive,
                                                                         QPalette::Disabled};

}  // namespace vcl
