// sanitizer_defaults.cpp: the sanitizer options of the unit tests when the environment gives
// none. Leak reports are off because interned strings live until the program ends, by design;
// an option set in ASAN_OPTIONS or UBSAN_OPTIONS still wins over these.

extern "C" const char *__asan_default_options() { return "detect_leaks=0:abort_on_error=0"; }

extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
