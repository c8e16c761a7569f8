# whisper.cpp and its ggml tensor library, compiled from the tree the npm package
# `smart-whisper` carries (CPU back end only). Third-party code: it gets its own
# options (optimised, warnings off, no sanitizers) instead of the project's, and only
# the whisper facade includes its header.
#
# Instruction sets: the program itself needs x86-64 with AVX2, FMA and F16C (and the
# SSE/AVX levels below them), the same on every machine, never tuned to the build
# machine. The CPU part of ggml (the tensor operations, ggml.c with its quantized
# kernels) is also built once more for AVX-512, as a module beside the program that is
# loaded at start on processors that have it (src/ai/whisper_cpu.cpp); everything
# else (whisper.cpp, graph allocation, the back-end glue) is compiled once.
set(PARLEVO_WHISPER_CPP_DIR ${CMAKE_SOURCE_DIR}/node_modules/smart-whisper/whisper.cpp)
set(PARLEVO_GGML_SRC_DIR ${PARLEVO_WHISPER_CPP_DIR}/ggml/src)

if(NOT EXISTS ${PARLEVO_WHISPER_CPP_DIR}/src/whisper.cpp)
  message(FATAL_ERROR "whisper.cpp sources missing in ${PARLEVO_WHISPER_CPP_DIR}: run scripts/install-deps")
endif()

set(PARLEVO_WHISPER_AVX2_FLAGS -msse3 -mssse3 -msse4.1 -msse4.2 -mavx -mavx2 -mfma -mf16c)
set(PARLEVO_WHISPER_AVX512_FLAGS ${PARLEVO_WHISPER_AVX2_FLAGS} -mavx512f -mavx512bw -mavx512dq -mavx512vl -mavx512cd)
set(PARLEVO_WHISPER_OPTIONS -w -O3 -g0 -pthread)
set(PARLEVO_WHISPER_DEFINITIONS NDEBUG _XOPEN_SOURCE=600 _GNU_SOURCE)

# ggml.c with its barrier's waiting replaced: the carried code spins until every
# thread arrives, which on a busy machine burns the time slices the late thread
# needs. The replacement spins briefly, then sleeps (parlevo_ggml_wait in
# src/ai/whisper_cpu_variant.c). Written into the build tree; the copy in
# node_modules stays as installed.
set(_ggml_c ${PARLEVO_GGML_SRC_DIR}/ggml.c)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ggml_c})
file(READ ${_ggml_c} _ggml_text)
set(_barrier_last [=[        atomic_fetch_add_explicit(&tp->n_barrier_passed, 1, memory_order_seq_cst);
        return;]=])
set(_barrier_wait [=[    while (atomic_load_explicit(&tp->n_barrier_passed, memory_order_relaxed) == n_passed) {
        ggml_thread_cpu_relax();
    }]=])
foreach(_piece _barrier_last _barrier_wait)
  string(FIND "${_ggml_text}" "${${_piece}}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "ggml.c in ${PARLEVO_GGML_SRC_DIR} has no barrier of the expected form: "
                        "update the waiting patch in cmake/ParlevoWhisperCpp.cmake")
  endif()
endforeach()
string(REPLACE "${_barrier_last}" [=[        atomic_fetch_add_explicit(&tp->n_barrier_passed, 1, memory_order_seq_cst);
        parlevo_ggml_wake(&tp->n_barrier_passed);
        return;]=] _ggml_text "${_ggml_text}")
string(REPLACE "${_barrier_wait}" [=[    parlevo_ggml_wait(&tp->n_barrier_passed, n_passed);]=] _ggml_text "${_ggml_text}")
string(REPLACE "static void ggml_barrier(struct ggml_threadpool * tp) {" [=[void parlevo_ggml_wait(atomic_int * word, int value);
void parlevo_ggml_wake(atomic_int * word);

static void ggml_barrier(struct ggml_threadpool * tp) {]=] _ggml_text "${_ggml_text}")
set(PARLEVO_GGML_C ${CMAKE_BINARY_DIR}/gen/ggml/ggml.c)
set(_written "")
if(EXISTS ${PARLEVO_GGML_C})
  file(READ ${PARLEVO_GGML_C} _written)
endif()
if(NOT _written STREQUAL _ggml_text)
  file(WRITE ${PARLEVO_GGML_C} "${_ggml_text}")
endif()

# A module from another build is refused: the stamp covers the CPU part's code and
# headers and the variant interface.
file(SHA256 ${PARLEVO_WHISPER_CPP_DIR}/ggml/include/ggml.h _stamp_api)
file(SHA256 ${PARLEVO_GGML_SRC_DIR}/ggml-impl.h _stamp_impl)
file(SHA256 ${CMAKE_SOURCE_DIR}/src/ai/whisper_cpu_variant.h _stamp_variant)
string(SHA256 PARLEVO_GGML_CPU_STAMP "${_ggml_text}${_stamp_api}${_stamp_impl}${_stamp_variant}")
string(SUBSTRING ${PARLEVO_GGML_CPU_STAMP} 0 16 PARLEVO_GGML_CPU_STAMP)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PARLEVO_WHISPER_CPP_DIR}/ggml/include/ggml.h ${PARLEVO_GGML_SRC_DIR}/ggml-impl.h
  ${CMAKE_SOURCE_DIR}/src/ai/whisper_cpu_variant.h)

# The CPU part, compiled once per variant: name, instruction sets, entry.
set(PARLEVO_GGML_CPU_SOURCES
  ${PARLEVO_GGML_C}
  ${PARLEVO_GGML_SRC_DIR}/ggml-quants.c
  ${PARLEVO_GGML_SRC_DIR}/ggml-aarch64.c
  ${CMAKE_SOURCE_DIR}/src/ai/whisper_cpu_variant.c)
function(parlevo_ggml_cpu_part target name entry)
  target_include_directories(${target} SYSTEM PRIVATE ${PARLEVO_WHISPER_CPP_DIR}/ggml/include ${PARLEVO_GGML_SRC_DIR})
  target_compile_definitions(${target} PRIVATE ${PARLEVO_WHISPER_DEFINITIONS}
    PARLEVO_GGML_CPU_STAMP="${PARLEVO_GGML_CPU_STAMP}" PARLEVO_GGML_CPU_NAME="${name}" PARLEVO_GGML_CPU_ENTRY=${entry})
  # Replaces the directory's options (warnings as errors, sanitizers) for this target.
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${PARLEVO_WHISPER_OPTIONS} ${ARGN})
  set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
endfunction()

# The built-in variant. ggml.c also holds the library's API; here its two graph
# entries get other names, so that the rest of the library reaches them through the
# dispatch in whisper_cpu.cpp.
add_library(parlevo_ggml_cpu_avx2 OBJECT ${PARLEVO_GGML_CPU_SOURCES})
parlevo_ggml_cpu_part(parlevo_ggml_cpu_avx2 avx2 parlevo_ggml_cpu_builtin ${PARLEVO_WHISPER_AVX2_FLAGS})
target_compile_definitions(parlevo_ggml_cpu_avx2 PRIVATE
  ggml_graph_plan=parlevo_ggml_builtin_graph_plan ggml_graph_compute=parlevo_ggml_builtin_graph_compute)

# The dispatch and the loader are ours: the project's options and warnings.
add_library(parlevo_whisper_cpu OBJECT ${CMAKE_SOURCE_DIR}/src/ai/whisper_cpu.cpp)
target_include_directories(parlevo_whisper_cpu SYSTEM PRIVATE ${PARLEVO_WHISPER_CPP_DIR}/ggml/include)
target_compile_definitions(parlevo_whisper_cpu PRIVATE PARLEVO_GGML_CPU_STAMP="${PARLEVO_GGML_CPU_STAMP}")
target_link_libraries(parlevo_whisper_cpu PRIVATE parlevo_core parlevo_platform_linux_process)
set_property(TARGET parlevo_whisper_cpu PROPERTY POSITION_INDEPENDENT_CODE ON)

add_library(parlevo_whisper_cpp STATIC
  $<TARGET_OBJECTS:parlevo_ggml_cpu_avx2>
  $<TARGET_OBJECTS:parlevo_whisper_cpu>
  ${PARLEVO_GGML_SRC_DIR}/ggml-alloc.c
  ${PARLEVO_GGML_SRC_DIR}/ggml-backend.c
  ${PARLEVO_WHISPER_CPP_DIR}/src/whisper.cpp)
target_include_directories(parlevo_whisper_cpp SYSTEM
  PUBLIC ${PARLEVO_WHISPER_CPP_DIR}/include ${PARLEVO_WHISPER_CPP_DIR}/ggml/include
  PRIVATE ${PARLEVO_GGML_SRC_DIR} ${PARLEVO_WHISPER_CPP_DIR}/src)
target_compile_definitions(parlevo_whisper_cpp PRIVATE ${PARLEVO_WHISPER_DEFINITIONS})
set_property(TARGET parlevo_whisper_cpp PROPERTY COMPILE_OPTIONS ${PARLEVO_WHISPER_OPTIONS} ${PARLEVO_WHISPER_AVX2_FLAGS})
set_property(TARGET parlevo_whisper_cpp PROPERTY POSITION_INDEPENDENT_CODE ON)
target_link_libraries(parlevo_whisper_cpp PRIVATE Threads::Threads m ${CMAKE_DL_LIBS}
  PUBLIC parlevo_core parlevo_platform_linux_process)

# The AVX-512 variant: the CPU part alone, every symbol but its entry kept inside,
# and whatever no graph computation reaches left out.
add_library(parlevo_ggml_cpu_avx512 MODULE ${PARLEVO_GGML_CPU_SOURCES})
parlevo_ggml_cpu_part(parlevo_ggml_cpu_avx512 avx512 parlevo_ggml_cpu_variant ${PARLEVO_WHISPER_AVX512_FLAGS}
  -fvisibility=hidden -ffunction-sections -fdata-sections)
set_target_properties(parlevo_ggml_cpu_avx512 PROPERTIES OUTPUT_NAME parlevo-ggml-cpu-avx512
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/ai/whisper_cpu_variant.map)
target_link_options(parlevo_ggml_cpu_avx512 PRIVATE
  -Wl,--gc-sections -Wl,--version-script=${CMAKE_SOURCE_DIR}/src/ai/whisper_cpu_variant.map -Wl,-z,defs)
target_link_libraries(parlevo_ggml_cpu_avx512 PRIVATE Threads::Threads m)

# Each program that runs whisper gets the variant modules beside it, where the
# loader looks: parlevo_use_whisper_cpu_variants(<target>). The copy is refreshed on
# every build of the program, also when only the module was rebuilt.
function(parlevo_use_whisper_cpu_variants target)
  add_custom_target(${target}_cpu_variants
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:parlevo_ggml_cpu_avx512> $<TARGET_FILE_DIR:${target}>
    VERBATIM)
  add_dependencies(${target}_cpu_variants parlevo_ggml_cpu_avx512)
  add_dependencies(${target} ${target}_cpu_variants)
endfunction()

# For the benchmark only: the same tree, every file built for the build machine's
# own processor, to measure the variants against (bench_whisper). Never part of a
# program; outside the compiler cache, which cannot tell one machine's -march=native
# from another's.
if(PARLEVO_BENCH)
  add_library(parlevo_whisper_cpp_native STATIC EXCLUDE_FROM_ALL
    ${PARLEVO_GGML_CPU_SOURCES}
    ${PARLEVO_GGML_SRC_DIR}/ggml-alloc.c
    ${PARLEVO_GGML_SRC_DIR}/ggml-backend.c
    ${PARLEVO_WHISPER_CPP_DIR}/src/whisper.cpp)
  parlevo_ggml_cpu_part(parlevo_whisper_cpp_native native parlevo_ggml_cpu_native -march=native)
  target_include_directories(parlevo_whisper_cpp_native SYSTEM
    PUBLIC ${PARLEVO_WHISPER_CPP_DIR}/include ${PARLEVO_WHISPER_CPP_DIR}/ggml/include
    PRIVATE ${PARLEVO_WHISPER_CPP_DIR}/src)
  set_target_properties(parlevo_whisper_cpp_native PROPERTIES C_COMPILER_LAUNCHER "" CXX_COMPILER_LAUNCHER "")
  target_link_libraries(parlevo_whisper_cpp_native PRIVATE Threads::Threads m)
endif()
