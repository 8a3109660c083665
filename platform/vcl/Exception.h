// SPDX-License-Identifier: MIT
#pragma once
// The root of the platform's error classes. Every error that the form layer
// shows is an Exception; ClassName() is what the last-resort box names.
// std::exception is a virtual base, shared with com::HResultError in
// EOleSysError.

#include <exception>
#include <stdexcept>
#include <string>

class Exception : public virtual std::exception {
 public:
  explicit Exception(const std::string& message) : message_(message) {}
  const char* what() const noexcept override { return message_.what(); }
  virtual const char* ClassName() const noexcept { return "Exception"; }
  std::string Message() const { return what(); }

 private:
  std::runtime_error message_;  // holds the text: its copy cannot throw, as an exception's must not
};
