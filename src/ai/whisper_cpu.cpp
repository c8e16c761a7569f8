// The dispatch of ggml's graph planning and computation to one variant of its CPU
// part, and the loading of the variant modules. The rest of the library (the back
// end, whisper.cpp) calls ggml_graph_plan and ggml_graph_compute, defined here.
#include "ai/whisper_cpu.h"

#include <cpuid.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "ai/whisper_cpu_variant.h"
#include "core/diag.h"
#include "core/fs.h"
#include "core/processors.h"
#include "platform/linux/process/process.h"

namespace parlevo::ai::whisper_cpu {
namespace {

using Variant = parlevo_ggml_cpu_variant;
constexpr std::string_view kBuiltin = "avx2";

std::string module_name(std::string_view variant) { return "libparlevo-ggml-cpu-" + std::string(variant) + ".so"; }

// Where the modules lie: the running program's folder (empty when unknown).
std::filesystem::path modules_dir() {
  return platform::linux::process::program_dir().value_or(std::filesystem::path());
}

bool has_avx512() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
  // The system must save the vector, mask and upper register state (XCR0 bits 1, 2, 5, 6, 7).
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0xe6u) != 0xe6u) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  constexpr unsigned needed = bit_AVX512F | bit_AVX512CD | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
  return (b & needed) == needed;
}

core::Result<const Variant*> open_module(const std::filesystem::path& file) {
  const std::string& path = file.native();
  if (core::fs::has_nul(path)) return core::err("invalid module path");
  // Never unloaded: the table and its code stay valid for the process.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return core::err(std::string(why ? why : "cannot be loaded"));
  }
  void* entry = dlsym(lib, PARLEVO_GGML_CPU_ENTRY_NAME);
  if (entry == nullptr) return core::err(path + " has no " PARLEVO_GGML_CPU_ENTRY_NAME);
  const Variant* v = reinterpret_cast<parlevo_ggml_cpu_entry>(entry)();
  if (v == nullptr || v->stamp == nullptr || std::strcmp(v->stamp, PARLEVO_GGML_CPU_STAMP) != 0) {
    return core::err(path + " comes from another build");
  }
  if (v->name == nullptr || v->init == nullptr || v->graph_plan == nullptr || v->graph_compute == nullptr) {
    return core::err(path + " is incomplete");
  }
  return v;
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, const Variant*> ready;  // by module file: loaded and initialised
  std::atomic<const Variant*> active{nullptr};

  // The variant `name` (a module in `dir` unless it is the built-in one), loaded and
  // initialised; under the mutex.
  core::Result<const Variant*> get(std::string_view name, const std::filesystem::path& dir) {
    // Never a bare name, which the loader would look up in the system's library path.
    if (name != kBuiltin && dir.empty()) return core::err("the program's folder is unknown");
    const std::filesystem::path file = name == kBuiltin ? std::filesystem::path(kBuiltin) : dir / module_name(name);
    if (auto it = ready.find(file.native()); it != ready.end()) return it->second;
    const Variant* v = parlevo_ggml_cpu_builtin();
    if (name != kBuiltin) {
      auto opened = open_module(file);
      if (!opened) return core::err(opened.error());
      v = *opened;
      if (v->name != name) return core::err(file.native() + " holds the variant " + v->name);
    }
    v->init();
    ready.emplace(file.native(), v);
    return v;
  }

  // Makes `wanted` from `dir` the active variant, or the built-in one when it cannot
  // be used; under the mutex.
  const Variant* choose(std::string_view wanted, const std::filesystem::path& dir) {
    auto v = get(wanted, dir);
    if (!v) {
      core::diag::log("whisper", "CPU variant " + std::string(wanted) + " not used, the built-in " +
                                     std::string(kBuiltin) + " runs: " + v.error());
      v = get(kBuiltin, dir);
    }
    active.store(*v, std::memory_order_release);
    return *v;
  }

  const Variant* current() {
    if (const Variant* v = active.load(std::memory_order_acquire)) return v;
    std::lock_guard lock(mutex);
    if (const Variant* v = active.load(std::memory_order_relaxed)) return v;
    return choose(variant_for_this_machine(), modules_dir());
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<bool> g_follow_load{true};

// How busy other programs keep the processors this one may use; read again at
// most every 100 ms, however many graphs ask in between.
core::processors::LoadMeter& load_meter() {
  static core::processors::LoadMeter meter;
  return meter;
}

// Multiply-adds (element operations outside matrix products) a graph's nodes do on
// average.
double work_per_node(const ggml_cgraph* cgraph) {
  auto* graph = const_cast<ggml_cgraph*>(cgraph);
  const int n = ggml_graph_n_nodes(graph);
  if (n <= 0) return 0;
  double total = 0;
  for (int i = 0; i < n; ++i) {
    const ggml_tensor* node = ggml_graph_node(graph, i);
    double work = static_cast<double>(ggml_nelements(node));
    if ((node->op == GGML_OP_MUL_MAT || node->op == GGML_OP_MUL_MAT_ID) && node->src[0] != nullptr) {
      work *= static_cast<double>(node->src[0]->ne[0]);
    }
    total += work;
  }
  return total / n;
}

int graph_threads(const ggml_cgraph* graph, int asked) {
  if (asked <= 1 || !g_follow_load.load(std::memory_order_relaxed)) return asked;
  const int processors = static_cast<int>(core::processors::available_or(static_cast<unsigned>(asked)));
  // The first reading has nothing to compare with: the graph then counts the
  // processors as free.
  const double elsewhere = load_meter().busy_elsewhere().value_or(0);
  return threads_for_graph(asked, processors, elsewhere, work_per_node(graph));
}

}  // namespace

std::string_view variant_for_this_machine() {
  static const bool avx512 = has_avx512();
  return avx512 ? "avx512" : kBuiltin;
}

std::filesystem::path module_file(std::string_view name) { return modules_dir() / module_name(name); }

std::string_view active_variant() { return registry().current()->name; }

std::string_view choose_variant(std::string_view wanted, const std::filesystem::path& dir) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.choose(wanted, dir)->name;
}

core::Status use_variant(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto v = r.get(name, modules_dir());
  if (!v) return core::err(v.error());
  r.active.store(*v, std::memory_order_release);
  return core::ok_status();
}

int threads_for_graph(int asked, int processors, double busy_elsewhere, double work_per_node) {
  if (asked <= 1) return asked;
  const int usable = std::clamp(processors, 1, asked);
  if (work_per_node >= kLargeNode) return usable;
  const int taken = static_cast<int>(std::lround(std::max(busy_elsewhere, 0.0)));
  return std::clamp(processors - taken, 1, usable);
}

void follow_load(bool on) { g_follow_load.store(on, std::memory_order_relaxed); }

}  // namespace parlevo::ai::whisper_cpu

namespace wc = parlevo::ai::whisper_cpu;

// A plan and its computation come from one variant; the plan takes the threads
// threads_for_graph grants. A caller's own thread pool belongs to the built-in
// variant, whose ggml.c made it.
ggml_cplan ggml_graph_plan(const ggml_cgraph* graph, int n_threads, ggml_threadpool* threadpool) {
  const auto* v = threadpool ? parlevo_ggml_cpu_builtin() : wc::registry().current();
  return v->graph_plan(graph, wc::graph_threads(graph, n_threads), threadpool);
}

ggml_status ggml_graph_compute(ggml_cgraph* graph, ggml_cplan* plan) {
  const auto* v = plan->threadpool ? parlevo_ggml_cpu_builtin() : wc::registry().current();
  return v->graph_compute(graph, plan);
}
