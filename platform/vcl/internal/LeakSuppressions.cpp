// The leak checker's setting in sanitizer builds: on a real display Qt talks
// to the session bus, and libdbus keeps a buffer of its own to the end of
// the process that no code of ours holds or can free. Every program with a
// window links the form layer whole, so each is spared that one report and
// no other.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif
