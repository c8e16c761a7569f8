// Built into the program only with sanitizers on: the options it starts with,
// so every way of running it (tests, scripts/run-app) reads the same
// suppressions. Settings in UBSAN_OPTIONS still take precedence.

extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:suppressions=" PARLEVO_UBSAN_SUPPRESSIONS;
}
