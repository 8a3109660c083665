// SPDX-License-Identifier: MIT
#pragma once
// The platform's error classes. Every error that the form layer shows is an
// Exception; ClassName() is what the last-resort box names. std::exception is
// a virtual base, shared with com::HResultError in EOleSysError.

#include <exception>
#include <stdexcept>
#include <string>

#include "platform/com/HResult.h"

class Exception : public virtual std::exception {
 public:
  explicit Exception(const std::string& message) : message_(message) {}
  const char* what() const noexcept override { return message_.what(); }
  virtual const char* ClassName() const noexcept { return "Exception"; }
  std::string Message() const { return what(); }

 private:
  std::runtime_error message_;  // holds the text: its copy cannot throw, as an exception's must not
};

class EOleError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EOleError"; }
};

// A failed HRESULT; the message is com::ErrorMessage's for it unless the
// raiser words it. It is the runtime's HResultError too, so that the border
// of a COM method gives back its code and com::ThrowIfFailed can raise it.
class EOleSysError : public EOleError, public com::HResultError {
 public:
  explicit EOleSysError(HRESULT code);
  EOleSysError(const std::string& message, HRESULT code);
  // The text is held once, by EOleError; what() is shared through the
  // virtual std::exception base, so an HResultError reference answers it too.
  const char* what() const noexcept override { return EOleError::what(); }
  const char* ClassName() const noexcept override { return "EOleSysError"; }
  HRESULT ErrorCode() const noexcept { return code(); }
};

// DISP_E_EXCEPTION from Invoke: the message is the EXCEPINFO's description.
class EOleException : public EOleSysError {
 public:
  EOleException(const std::string& message, HRESULT code, std::string source);
  const char* ClassName() const noexcept override { return "EOleException"; }
  const std::string& Source() const noexcept { return source_; }

 private:
  std::string source_;
};

// Raises EOleSysError for a failed HRESULT (the platform's OleCheck), by the
// runtime's ThrowIfFailed.
inline void OleCheck(HRESULT hr) { com::ThrowIfFailed<EOleSysError>(hr); }
