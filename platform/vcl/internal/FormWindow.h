// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the top-level window of a form.

#include <QWidget>

#include <functional>

class TForm;

namespace vcl {

// Its close box, window menu and Alt+F4 close the form (hide, and terminate
// when it is the main form) instead of destroying the window.
class FormWindow final : public QWidget {
 public:
  explicit FormWindow(TForm& form);

  std::function<void()> onShow;
  std::function<void()> onFirstShow;
  // Moved or resized, by the program or the window manager, or shown on the
  // screen: a window manager frames a window without moving or resizing it
  // where it fits, and its frame is known from then on.
  std::function<void()> onGeometryChanged;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TForm& form_;
  bool firstShow_ = true;
};

}  // namespace vcl
