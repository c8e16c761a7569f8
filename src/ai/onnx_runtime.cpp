/*
 * Opens the ONNX Runtime shared library at run time and turns its C function table into an
 * OrtFunctions of typed pointers. The path runs from dlopen through the library's one looked-up
 * symbol to the table for kOrtApiVersion, from which entries are copied by slot number.
 * onnx_runtime does this once for the process and hands every caller the same stored result, while
 * load_onnx_runtime takes an explicit path and builds a new table on each success. Callers then
 * pass statuses from those functions to take_ort_error, which turns them into text.
 */
#include "ai/onnx_runtime.h"

#include <dlfcn.h>

#include <cstring>

#include "core/fs.h"
#include "platform/linux/process/process.h"

namespace parlevo::ai {
namespace {

// The library's entry point answers this pair.
struct OrtApiBase {
  // The member order is the library's memory layout, so swapping the two would call the wrong
  // function.
  const void* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};

// The place of each function used in the library's table.
enum Slot : std::size_t {
  // Values are positions counted in pointers, not bytes, and a wrong one still compiles but binds
  // a different function.
  kGetErrorMessage = 2,
  kCreateEnv = 3,
  kCreateSession = 7,
  kRun = 9,
  kCreateSessionOptions = 10,
  kSetOptimizedModelFilePath = 11,
  kSetSessionExecutionMode = 13,
  kSetSessionGraphOptimizationLevel = 23,
  kSetIntraOpNumThreads = 24,
  kSetInterOpNumThreads = 25,
  kSessionGetInputCount = 30,
  kSessionGetOutputCount = 31,
  kSessionGetInputName = 36,
  kSessionGetOutputName = 37,
  kCreateTensorWithDataAsOrtValue = 49,
  kGetTensorMutableData = 51,
  kGetTensorElementType = 60,
  kGetDimensionsCount = 61,
  kGetDimensions = 62,
  kGetTensorTypeAndShape = 65,
  kCreateCpuMemoryInfo = 69,
  kAllocatorFree = 76,
  kGetAllocatorWithDefaultOptions = 78,
  kReleaseEnv = 92,
  kReleaseStatus = 93,
  kReleaseMemoryInfo = 94,
  kReleaseSession = 95,
  kReleaseValue = 96,
  kReleaseTensorTypeAndShapeInfo = 99,
  kReleaseSessionOptions = 100,
  kAddSessionConfigEntry = 130,
};

// F is deduced from the destination field, so the signature comes from OrtFunctions and nothing
// checks it against the slot. With 8-byte pointers, kRun = 9 reads the 8 bytes at offset 72.
template <typename F>
void take(const void* table, Slot slot, F& out) {
  using Entry = void (*)();
  Entry entry = nullptr;
  std::memcpy(&entry, static_cast<const char*>(table) + slot * sizeof(Entry), sizeof(Entry));
  out = reinterpret_cast<F>(entry);
}

}  // namespace

core::Result<const OrtFunctions*> load_onnx_runtime(const std::filesystem::path& library) {
  const std::string& file = library.native();
  // c_str() would end at an embedded NUL, and dlopen would then see a shorter path than the one
  // given.
  if (core::fs::has_nul(file)) return core::err("ONNX Runtime library path is invalid");
  // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps the
  // library's symbols from resolving references in libraries loaded afterwards.
  void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return core::err("ONNX Runtime library could not be loaded: " + std::string(why ? why : file));
  }
  // The library stays loaded: sessions and the table live as long as the process.
  using GetBase = const OrtApiBase* (*)();
  void* symbol = dlsym(lib, "OrtGetApiBase");
  if (symbol == nullptr) return core::err("ONNX Runtime library lacks OrtGetApiBase: " + file);
  const OrtApiBase* base = reinterpret_cast<GetBase>(symbol)();
  if (base == nullptr || base->get_api == nullptr) return core::err("ONNX Runtime library answers no API: " + file);
  // Read before the table is requested, so that the refusal below can name the version found.
  const char* version = base->get_version_string ? base->get_version_string() : nullptr;
  const std::string found = version ? version : "unknown";
  const void* table = base->get_api(kOrtApiVersion);
  if (table == nullptr) {
    return core::err("ONNX Runtime " + found + " is too old: API version " + std::to_string(kOrtApiVersion) +
                     " is needed");
  }
  auto* f = new OrtFunctions{};  // kept for the process, as the library is
  take(table, kGetErrorMessage, f->get_error_message);
  take(table, kCreateEnv, f->create_env);
  take(table, kCreateSession, f->create_session);
  take(table, kRun, f->run);
  take(table, kCreateSessionOptions, f->create_session_options);
  take(table, kSetOptimizedModelFilePath, f->set_optimized_model_path);
  take(table, kSetSessionExecutionMode, f->set_execution_mode);
  take(table, kSetSessionGraphOptimizationLevel, f->set_graph_optimization_level);
  take(table, kSetIntraOpNumThreads, f->set_intra_op_threads);
  take(table, kSetInterOpNumThreads, f->set_inter_op_threads);
  take(table, kSessionGetInputCount, f->session_input_count);
  take(table, kSessionGetOutputCount, f->session_output_count);
  take(table, kSessionGetInputName, f->session_input_name);
  take(table, kSessionGetOutputName, f->session_output_name);
  take(table, kCreateTensorWithDataAsOrtValue, f->create_tensor_with_data);
  take(table, kGetTensorMutableData, f->tensor_mutable_data);
  take(table, kGetTensorElementType, f->tensor_element_type);
  take(table, kGetDimensionsCount, f->dimensions_count);
  take(table, kGetDimensions, f->dimensions);
  take(table, kGetTensorTypeAndShape, f->tensor_type_and_shape);
  take(table, kCreateCpuMemoryInfo, f->create_cpu_memory_info);
  take(table, kAllocatorFree, f->allocator_free);
  take(table, kGetAllocatorWithDefaultOptions, f->default_allocator);
  take(table, kReleaseEnv, f->release_env);
  take(table, kReleaseStatus, f->release_status);
  take(table, kReleaseMemoryInfo, f->release_memory_info);
  take(table, kReleaseSession, f->release_session);
  take(table, kReleaseValue, f->release_value);
  take(table, kReleaseTensorTypeAndShapeInfo, f->release_tensor_info);
  take(table, kReleaseSessionOptions, f->release_session_options);
  take(table, kAddSessionConfigEntry, f->add_session_config_entry);
  f->version = found;
  return static_cast<const OrtFunctions*>(f);
}

core::Result<const OrtFunctions*> onnx_runtime() {
  // The static initialiser runs once even when threads race to it. A failure is kept too, so later
  // calls return the same error without trying again.
  static const core::Result<const OrtFunctions*> loaded = []() -> core::Result<const OrtFunctions*> {
    // The build and the installer put the library beside the running program.
    auto dir = platform::linux::process::program_dir();
    if (!dir) return core::err("ONNX Runtime library could not be located");
    return load_onnx_runtime(*dir / kOnnxRuntimeLibraryName);
  }();
  return loaded;
}

// Consumes the status, so the caller must not use or release it afterwards. A failure always
// yields non-empty text, because a null or empty message is replaced, so an empty result means
// success alone.
std::string take_ort_error(const OrtFunctions& ort, ort_c::Status* status) {
  if (status == nullptr) return {};
  const char* message = ort.get_error_message(status);
  // The message is copied before the release because its memory belongs to the status.
  std::string text = message && *message ? message : "ONNX Runtime call failed";
  ort.release_status(status);
  return text;
}

}  // namespace parlevo::ai
