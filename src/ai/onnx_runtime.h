// ONNX Runtime's C API as this program calls it. The library ships in the same
// package as sherpa-onnx and no header comes with it here, so these are our own
// declarations of the few functions used. The library hands out one table of
// function pointers for an API version; the table only ever grows at its end,
// so a library that serves kOrtApiVersion serves every slot below at the same
// place. A library too old for that version answers no table and is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlevo::ai {

// The table version the slots below were taken from.
inline constexpr std::uint32_t kOrtApiVersion = 17;
inline constexpr std::string_view kOnnxRuntimeLibraryName = "libonnxruntime.so";

namespace ort_c {

struct Env;
struct Status;
struct MemoryInfo;
struct Session;
struct SessionOptions;
struct Value;
struct TensorTypeAndShapeInfo;
struct Allocator;

enum ElementType : int {
  kFloat = 1,
  kInt64 = 7,
  kBool = 9,
};

}  // namespace ort_c

// The functions used, with the library's calling convention: a null status is
// success, any other must be released.
struct OrtFunctions {
  const char* (*get_error_message)(const ort_c::Status*);
  ort_c::Status* (*create_env)(int severity, const char* log_id, ort_c::Env** out);
  ort_c::Status* (*create_session)(const ort_c::Env*, const char* path, const ort_c::SessionOptions*,
                                   ort_c::Session** out);
  ort_c::Status* (*run)(ort_c::Session*, const void* run_options, const char* const* input_names,
                        const ort_c::Value* const* inputs, std::size_t input_count, const char* const* output_names,
                        std::size_t output_count, ort_c::Value** outputs);
  ort_c::Status* (*create_session_options)(ort_c::SessionOptions** out);
  ort_c::Status* (*set_optimized_model_path)(ort_c::SessionOptions*, const char* path);
  ort_c::Status* (*set_execution_mode)(ort_c::SessionOptions*, int mode);
  ort_c::Status* (*set_graph_optimization_level)(ort_c::SessionOptions*, int level);
  ort_c::Status* (*set_intra_op_threads)(ort_c::SessionOptions*, int threads);
  ort_c::Status* (*set_inter_op_threads)(ort_c::SessionOptions*, int threads);
  ort_c::Status* (*session_input_count)(const ort_c::Session*, std::size_t* out);
  ort_c::Status* (*session_output_count)(const ort_c::Session*, std::size_t* out);
  ort_c::Status* (*session_input_name)(const ort_c::Session*, std::size_t index, ort_c::Allocator*, char** out);
  ort_c::Status* (*session_output_name)(const ort_c::Session*, std::size_t index, ort_c::Allocator*, char** out);
  ort_c::Status* (*create_tensor_with_data)(const ort_c::MemoryInfo*, void* data, std::size_t bytes,
                                            const std::int64_t* shape, std::size_t rank, int type, ort_c::Value** out);
  ort_c::Status* (*tensor_mutable_data)(ort_c::Value*, void** out);
  ort_c::Status* (*tensor_element_type)(const ort_c::TensorTypeAndShapeInfo*, int* out);
  ort_c::Status* (*dimensions_count)(const ort_c::TensorTypeAndShapeInfo*, std::size_t* out);
  ort_c::Status* (*dimensions)(const ort_c::TensorTypeAndShapeInfo*, std::int64_t* out, std::size_t count);
  ort_c::Status* (*tensor_type_and_shape)(const ort_c::Value*, ort_c::TensorTypeAndShapeInfo** out);
  ort_c::Status* (*create_cpu_memory_info)(int allocator_type, int mem_type, ort_c::MemoryInfo** out);
  ort_c::Status* (*allocator_free)(ort_c::Allocator*, void* p);
  ort_c::Status* (*default_allocator)(ort_c::Allocator** out);
  void (*release_env)(ort_c::Env*);
  void (*release_status)(ort_c::Status*);
  void (*release_memory_info)(ort_c::MemoryInfo*);
  void (*release_session)(ort_c::Session*);
  void (*release_value)(ort_c::Value*);
  void (*release_tensor_info)(ort_c::TensorTypeAndShapeInfo*);
  void (*release_session_options)(ort_c::SessionOptions*);
  ort_c::Status* (*add_session_config_entry)(ort_c::SessionOptions*, const char* key, const char* value);
  std::string version;  // the library's own version text
};

// Loads the library at `library` and takes its table for kOrtApiVersion; the
// error says which library, or which version it serves, when it cannot.
core::Result<const OrtFunctions*> load_onnx_runtime(const std::filesystem::path& library);

// The library beside the running program, loaded once for the process.
core::Result<const OrtFunctions*> onnx_runtime();

// Takes a status's message and releases it; empty for success.
std::string take_ort_error(const OrtFunctions& ort, ort_c::Status* status);

}  // namespace parlevo::ai
