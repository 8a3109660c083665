// SPDX-License-Identifier: MIT
// The leak checker's setting in sanitizer builds, for what no code of ours
// holds or can free, kept to the end of the process by the libraries Qt
// starts: on a real display Qt talks to the session bus, and libdbus keeps a
// buffer of its own; on Wayland, Qt's plugin leaves libwayland's proxies of
// the compositor's globals, and Mesa's EGL, which it loads, the state of its
// first thread. Every program with a window links the form layer whole, so
// each is spared those reports and no other.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libwayland-client.so\n"
         "leak:libEGL_mesa.so\n";
}
#endif
