#pragma once
// The platform's error classes. Every error that the form layer shows is an
// Exception; ClassName() is what the last-resort box names.

#include <stdexcept>
#include <string>

#include "platform/com/HResult.h"

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
  std::string Message() const { return what(); }
};

class EOleError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EOleError"; }
};

// A failed HRESULT; the message is com::ErrorMessage's for it unless the
// raiser words it.
class EOleSysError : public EOleError {
 public:
  explicit EOleSysError(HRESULT code);
  EOleSysError(const std::string& message, HRESULT code);
  const char* ClassName() const noexcept override { return "EOleSysError"; }
  HRESULT ErrorCode() const noexcept { return code_; }

 private:
  HRESULT code_;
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

// Raises EOleSysError for a failed HRESULT (the platform's OleCheck).
void OleCheck(HRESULT hr);
