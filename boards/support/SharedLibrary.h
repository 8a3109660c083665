// SPDX-License-Identifier: MIT
#pragma once
// A library a board loads when its first device is opened (dlopen), and the
// functions it binds from it into a board's table of pointers. It stays
// loaded until the process ends.

#include <string>

namespace quorvane::sr {

class SharedLibrary {
 public:
  // Loads file; name is how messages call the library ("comedilib").
  SharedLibrary(const char* name, const char* file);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Binds symbol (of version, when given) into slot; false once anything
  // failed, the load included, with Error() saying what.
  template <typename F>
  bool Bind(F& slot, const char* symbol, const char* version = nullptr) {
    void* address = Find(symbol, version);
    if (address) slot = reinterpret_cast<F>(address);
    return address != nullptr;
  }
  // Unloads a library whose binding failed.
  void Drop() noexcept;

  // "comedilib (libcomedi.so.0) cannot be loaded: ..."
  const std::string& Error() const noexcept { return error_; }

 private:
  void* Find(const char* symbol, const char* version);

  std::string what_;  // "comedilib (libcomedi.so.0)"
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace quorvane::sr
