/* One build of ggml's CPU part (the graph planning and computation with every
   tensor kernel) for one instruction set. The built-in build is linked into the
   program; the others are modules beside it that answer the same table from the
   entry named PARLEVO_GGML_CPU_ENTRY_NAME. Plain C: the modules are built from C. */
#ifndef PARLEVO_AI_WHISPER_CPU_VARIANT_H
#define PARLEVO_AI_WHISPER_CPU_VARIANT_H

#include <ggml.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PARLEVO_GGML_CPU_ENTRY_NAME "parlevo_ggml_cpu_variant"

struct parlevo_ggml_cpu_variant {
  /* The build's stamp: a table whose stamp differs comes from another build of the
     library, whose structures may differ, and is never used. */
  const char* stamp;
  const char* name;
  /* Fills the build's own lookup tables (half-precision conversion, activations).
     Called once before the first plan; runs the build's instructions. */
  void (*init)(void);
  struct ggml_cplan (*graph_plan)(const struct ggml_cgraph* graph, int n_threads, struct ggml_threadpool* threadpool);
  enum ggml_status (*graph_compute)(struct ggml_cgraph* graph, struct ggml_cplan* plan);
};

typedef const struct parlevo_ggml_cpu_variant* (*parlevo_ggml_cpu_entry)(void);

/* The built-in build's table. */
const struct parlevo_ggml_cpu_variant* parlevo_ggml_cpu_builtin(void);

#ifdef __cplusplus
}
#endif

#endif
