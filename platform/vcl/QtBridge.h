#pragma once
// Inside the form layer only: the conversions between its settings and Qt's,
// the guard that keeps errors of event handlers out of Qt's frames, and
// small helpers its files share.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <typeinfo>

#include "platform/vcl/Graphics.h"

class TControl;
class TForm;
class QWidget;

namespace vcl {

inline QString ToQString(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string FromQString(const QString& text) { return text.toUtf8().toStdString(); }

// value * M / D rounded to nearest, halves away from zero, as form scaling rounds.
inline int MulDiv(int value, int M, int D) {
  const std::int64_t product = static_cast<std::int64_t>(value) * M;
  const std::int64_t half = D / 2;
  return static_cast<int>(product >= 0 ? (product + half) / D : (product - half) / D);
}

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

// A type's name as written in C++ ("std::runtime_error").
std::string DemangledName(const std::type_info& type);

// The form that holds control, or nullptr.
TForm* ParentForm(TControl* control);

// Throws when there is no windowing system to make windows with: the
// application found no display to open.
void RequireDisplay();

// Shows an error of an event handler by the application's default handler.
// Qt's frames must not see exceptions, so every call from a Qt signal or
// event into a handler goes through Guarded.
void ShowHandlerError(std::exception_ptr error) noexcept;

template <class Body>
void Guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    ShowHandlerError(std::current_exception());
  }
}

}  // namespace vcl
