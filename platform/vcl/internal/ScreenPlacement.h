// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: where on the screen a form's window may lie,
// and the display's metrics that form scaling compares with the stored ones.

#include <QRect>

class QScreen;

namespace vcl {

// Bounds inside area, moved no further than it takes to get there; bounds
// wider or higher than the area take its width or height.
QRect FitInside(const QRect& bounds, const QRect& area);

// The part of the screen's available area that a window inside it is sure
// to lie inside in device pixels too.
QRect SureArea(const QScreen& screen);

// The primary screen's logical pixels per inch, 96 without a screen.
int DisplayPixelsPerInch();

}  // namespace vcl
