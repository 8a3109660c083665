// SPDX-License-Identifier: MIT
// A library that the loader finds on no search path: built into a folder of
// its own, which no module names in a run path.

extern "C" int HiddenDependencyAnswer() { return 42; }
