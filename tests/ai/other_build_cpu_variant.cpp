// A CPU variant module as another build of the library makes it: its table carries
// another stamp, so the loader must refuse it and keep the built-in variant.
#include "ai/whisper_cpu_variant.h"

extern "C" __attribute__((visibility("default"))) const parlevo_ggml_cpu_variant* parlevo_ggml_cpu_variant() {
  static const struct parlevo_ggml_cpu_variant variant = {"another build", "avx512", nullptr, nullptr, nullptr};
  return &variant;
}
