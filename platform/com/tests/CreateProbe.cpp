// SPDX-License-Identifier: MIT
// Creates one object of the test server's class from the default registry
// folder, as a program does at start, and prints what came of it: "created",
// or the creation's error text. Exit code 0 when created, 1 when not.

#include <cstdio>

#include "platform/com/Apartment.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registry.h"
#include "platform/com/tests/TestServer.h"

int main() {
  if (FAILED(CoInitialize(nullptr))) return 2;
  int exitCode = 0;
  {
    com::ComPtr<IUnknown> object;
    const HRESULT hr =
        CoCreateInstance(comtest::kTestServerClass, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, object.put_void());
    if (SUCCEEDED(hr)) {
      std::printf("created\n");
    } else {
      std::printf("%s\n", com::CreationErrorMessage(hr).c_str());
      exitCode = 1;
    }
  }
  CoUninitialize();
  return exitCode;
}
