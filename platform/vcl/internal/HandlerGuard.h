// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the guard that keeps errors of event handlers
// out of Qt's frames.

#include <exception>

namespace vcl {

// Shows an error of an event handler by the application's default handler,
// or on standard error while there is no application.
void ShowHandlerError(std::exception_ptr error) noexcept;

// Qt's frames must not see exceptions, so every call from a Qt signal or
// event into a handler goes through GuardQtBorder.
template <class Body>
void GuardQtBorder(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    ShowHandlerError(std::current_exception());
  }
}

}  // namespace vcl
