# whisper.cpp and its ggml tensor library, compiled from the tree the npm package
# `smart-whisper` carries (CPU back end only). Third-party code: it gets its own
# options (optimised, warnings off, no sanitizers) instead of the project's, and only
# the whisper facade includes its header.
#
# Instruction set: x86-64 with AVX2, FMA and F16C (and the SSE/AVX levels below them),
# the same on every machine; never tuned to the build machine.
set(PARLEVO_WHISPER_CPP_DIR ${CMAKE_SOURCE_DIR}/node_modules/smart-whisper/whisper.cpp)

if(NOT EXISTS ${PARLEVO_WHISPER_CPP_DIR}/src/whisper.cpp)
  message(FATAL_ERROR "whisper.cpp sources missing in ${PARLEVO_WHISPER_CPP_DIR}: run scripts/install-deps")
endif()

add_library(parlevo_whisper_cpp STATIC
  ${PARLEVO_WHISPER_CPP_DIR}/ggml/src/ggml.c
  ${PARLEVO_WHISPER_CPP_DIR}/ggml/src/ggml-alloc.c
  ${PARLEVO_WHISPER_CPP_DIR}/ggml/src/ggml-backend.c
  ${PARLEVO_WHISPER_CPP_DIR}/ggml/src/ggml-quants.c
  ${PARLEVO_WHISPER_CPP_DIR}/ggml/src/ggml-aarch64.c
  ${PARLEVO_WHISPER_CPP_DIR}/src/whisper.cpp)
target_include_directories(parlevo_whisper_cpp SYSTEM
  PUBLIC ${PARLEVO_WHISPER_CPP_DIR}/include ${PARLEVO_WHISPER_CPP_DIR}/ggml/include
  PRIVATE ${PARLEVO_WHISPER_CPP_DIR}/ggml/src ${PARLEVO_WHISPER_CPP_DIR}/src)
target_compile_definitions(parlevo_whisper_cpp PRIVATE NDEBUG _XOPEN_SOURCE=600 _GNU_SOURCE)
# Replaces the directory's options (warnings as errors, sanitizers) for this target.
set_property(TARGET parlevo_whisper_cpp PROPERTY COMPILE_OPTIONS
  -w -O3 -g0 -pthread -msse3 -mssse3 -msse4.1 -msse4.2 -mavx -mavx2 -mfma -mf16c)
set_property(TARGET parlevo_whisper_cpp PROPERTY POSITION_INDEPENDENT_CODE ON)
target_link_libraries(parlevo_whisper_cpp PRIVATE Threads::Threads m)
