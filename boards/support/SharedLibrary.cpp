// SPDX-License-Identifier: MIT
#include "boards/support/SharedLibrary.h"

#include <dlfcn.h>

namespace quorvane::sr {

// Loads a library and looks up its symbols, keeping the latest failure's text in error_ for the
// caller.
SharedLibrary::SharedLibrary(const char* name, const char* file)
    : what_(std::string(name) + " (" + file + ")"), handle_(::dlopen(file, RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) {
    const char* why = ::dlerror();
    error_ = what_ + " cannot be loaded: " + (why ? why : "unknown reason");
  }
}

SharedLibrary::~SharedLibrary() { Drop(); }

void SharedLibrary::Drop() noexcept {
  if (handle_) ::dlclose(handle_);
  // Lets Drop run again, as it does in the destructor, without closing the handle twice.
  handle_ = nullptr;
}

void* SharedLibrary::Find(const char* symbol, const char* version) {
  // error_ still holds the load's own message here, unless the library was dropped after loading.
  if (!handle_) return nullptr;
  ::dlerror();
  void* address = version ? ::dlvsym(handle_, symbol, version) : ::dlsym(handle_, symbol);
  if (!address) {
    const char* why = ::dlerror();
    error_ = what_ + " cannot be loaded: " + (why ? why : std::string(symbol) + " is missing");
  }
  return address;
}

}  // namespace quorvane::sr
