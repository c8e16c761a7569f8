/* The table of one build of ggml's CPU part, and the barrier's waiting that its
   ggml.c calls. Compiled once per variant with PARLEVO_GGML_CPU_NAME,
   PARLEVO_GGML_CPU_ENTRY and PARLEVO_GGML_CPU_STAMP set by the build. */
#include "whisper_cpu_variant.h"

#include <limits.h>
#include <linux/futex.h>
#include <stdatomic.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define PARLEVO_RELAX() _mm_pause()
#else
#define PARLEVO_RELAX() ((void)0)
#endif

/* Threads asleep in parlevo_ggml_wait, over every barrier of this build: the
   waking side makes a system call only when someone sleeps. */
static atomic_int sleepers;

/* How long a thread spins for the others before it sleeps. Long enough that on an
   idle machine the threads of one computation meet without a system call; short
   enough that a thread whose partner lost its processor hands its own over. */
#define PARLEVO_SPIN_NS 50000

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

void parlevo_ggml_wait(atomic_int* word, int value) {
  long long deadline = 0;
  for (unsigned round = 0;; ++round) {
    if (atomic_load_explicit(word, memory_order_relaxed) != value) return;
    PARLEVO_RELAX();
    if ((round & 63u) != 63u) continue;
    const long long t = now_ns();
    if (deadline == 0) deadline = t + PARLEVO_SPIN_NS;
    if (t >= deadline) break;
  }
  atomic_fetch_add_explicit(&sleepers, 1, memory_order_seq_cst);
  while (atomic_load_explicit(word, memory_order_seq_cst) == value) {
    syscall(SYS_futex, (int*)word, FUTEX_WAIT_PRIVATE, value, NULL, NULL, 0);
  }
  atomic_fetch_sub_explicit(&sleepers, 1, memory_order_relaxed);
}

void parlevo_ggml_wake(atomic_int* word) {
  if (atomic_load_explicit(&sleepers, memory_order_seq_cst) > 0) {
    syscall(SYS_futex, (int*)word, FUTEX_WAKE_PRIVATE, INT_MAX, NULL, NULL, 0);
  }
}

static void init_tables(void) {
  /* The first context of a build fills its lookup tables. */
  struct ggml_init_params params = {1024, NULL, true};
  ggml_free(ggml_init(params));
}

__attribute__((visibility("default"))) const struct parlevo_ggml_cpu_variant* PARLEVO_GGML_CPU_ENTRY(void) {
  static const struct parlevo_ggml_cpu_variant variant = {
      PARLEVO_GGML_CPU_STAMP, PARLEVO_GGML_CPU_NAME, init_tables, ggml_graph_plan, ggml_graph_compute,
  };
  return &variant;
}
