// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the area of a form's window that its controls
// sit on, and the scrolling of it.

class QColor;
class QScrollArea;
class QWidget;

namespace vcl {

class ClientArea;

// The area fills the window and never gets smaller than the extent its
// controls cover. Once the window is shown smaller than that, the area moves
// into a scroll area, made then: most windows never need one, and it costs
// more than a control to make. Area and scroll area belong to the window
// and go with it.
class ScrollingClient {
 public:
  explicit ScrollingClient(QWidget& window);
  ScrollingClient(const ScrollingClient&) = delete;
  ScrollingClient& operator=(const ScrollingClient&) = delete;

  // Where the controls' widgets go.
  QWidget* Area() const noexcept;
  // The area's colour, painted by the area itself rather than carried in its
  // palette, which Qt would hand down to every control on it.
  void SetColor(const QColor& color);
  // The right and bottom edge of what the controls cover.
  void SetExtent(int right, int bottom);
  // Follows the window's size; call when it is shown or resized.
  void Fit();

 private:
  void MakeScroller();

  QWidget& window_;
  ClientArea* area_;
  QScrollArea* scroller_ = nullptr;
};

}  // namespace vcl
