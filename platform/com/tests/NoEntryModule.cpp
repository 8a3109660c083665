// SPDX-License-Identifier: MIT
// A shared library that is no server: it lacks the class-object entry point.

extern "C" int NotAClassObjectEntry() { return 1; }
