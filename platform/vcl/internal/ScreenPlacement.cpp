// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace vcl {

QRect FitInside(const QRect& bounds, const QRect& area) {
  if (area.isEmpty()) return bounds;
  const int width = std::min(bounds.width(), area.width());
  const int height = std::min(bounds.height(), area.height());
  return {std::clamp(bounds.left(), area.left(), area.left() + area.width() - width),
          std::clamp(bounds.top(), area.top(), area.top() + area.height() - height), width, height};
}

QRect SureArea(const QScreen& screen) {
  // With a fractional device pixel ratio Qt rounds the area's logical size,
  // and the window's position and size, each to whole pixels: a window flush
  // with the far edges could overhang them by a device pixel, so it keeps
  // more than 1/2 + 1/ratio logical pixels away.
  QRect area = screen.availableGeometry();
  const qreal ratio = screen.devicePixelRatio();
  if (ratio > 0 && ratio != static_cast<int>(ratio)) {
    const int margin = static_cast<int>(0.5 + 1 / ratio) + 1;
    area.setSize(area.size() - QSize(margin, margin));
  }
  return area;
}

int DisplayPixelsPerInch() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Rounded by hand: a pixel density is never negative, and the program
  // needs the maths library for nothing else.
  return screen ? static_cast<int>(screen->logicalDotsPerInchY() + 0.5) : 96;
}

}  // namespace vcl
