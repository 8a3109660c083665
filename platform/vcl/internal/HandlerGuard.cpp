// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/HandlerGuard.h"

#include <cstdio>

#include "platform/vcl/Application.h"
#include "platform/vcl/Exception.h"

namespace vcl {

// Rethrows the error to learn its type and hands it to the application. Without an application, or
// when ShowException itself throws, the outer handlers print to standard error, so nothing escapes
// this noexcept function.
void ShowHandlerError(std::exception_ptr error) noexcept {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      if (!Application) throw;
      Application->ShowException(e);
    } catch (...) {
      if (!Application) throw;
      Application->ShowException(Exception("Unknown error"));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unknown error\n");
  }
}

}  // namespace vcl
