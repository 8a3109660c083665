// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/FormWindow.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QWindow>

#include <utility>

#include "platform/vcl/Form.h"
#include "platform/vcl/internal/FormAccessibility.h"
#include "platform/vcl/internal/HandlerGuard.h"

namespace vcl {

// Passes the window's close requests to the form and reports showing and geometry changes through
// optional callbacks. Calls into the form's Close go through GuardQtBorder, as Qt's frames must
// not see exceptions.
FormWindow::FormWindow(TForm& form) : form_(form) {
  InstallFormAccessibility();
  // Without a window manager nothing else turns Alt+F4 into a close.
  auto* altF4 = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
  altF4->setContext(Qt::WindowShortcut);
  connect(altF4, &QShortcut::activated, this, [this] { GuardQtBorder([this] { form_.Close(); }); });
}

void FormWindow::closeEvent(QCloseEvent* event) {
  // Ignored, so that Qt does not hide the window itself: what closing means is left to the form.
  event->ignore();
  GuardQtBorder([this] { form_.Close(); });
}

void FormWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (onShow) onShow();
  // True only for the first show, so the filter is installed and onFirstShow called once.
  if (!std::exchange(firstShow_, false)) return;
  // Expose events go to the native window, not the widget, hence the filter.
  if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
  if (onFirstShow) onFirstShow();
}

bool FormWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && onGeometryChanged) onGeometryChanged();
  return QWidget::eventFilter(watched, event);
}

void FormWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (onGeometryChanged) onGeometryChanged();
}

void FormWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (onGeometryChanged) onGeometryChanged();
}

}  // namespace vcl
