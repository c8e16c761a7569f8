# parlevo_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   A static library `parlevo_<name>` built from src/<name>. Includes resolve from src/.
function(parlevo_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(parlevo_${name} STATIC ${M_SOURCES})
  target_include_directories(parlevo_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/gen)
  target_link_libraries(parlevo_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  parlevo_use_pch(parlevo_${name} module ${M_DEPS} ${M_PRIVATE_DEPS})
endfunction()

# The tests' own code is compiled with less optimization than the program it
# tests (-Og: a quarter less compiling than -O1, and the code under test runs as
# fast as ever): it builds much faster and runs no slower where it matters (the
# program's modules keep the build type's flags). The sanitized Debug build is
# left as it is.
function(parlevo_test_code_flags target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
endfunction()

# Test code that uses GoogleTest: the test flags and the tests' precompiled headers
# (the libraries it links, as for parlevo_use_pch).
function(parlevo_test_code target)
  parlevo_test_code_flags(${target})
  parlevo_use_pch(${target} test ${ARGN})
endfunction()

# parlevo_test(<name> SOURCES ... [DEPS ...] [TIMEOUT s] [LABELS ...])
#   One GoogleTest binary `test_<name>`; its cases are registered with CTest as
#   `<name>.<Suite>.<Case>` when ctest runs, so `ctest -R '^<name>\.'` runs one module.
function(parlevo_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(test_${name} ${T_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/gen)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    PARLEVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PARLEVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  parlevo_test_code(test_${name} ${T_DEPS})
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(test_${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# parlevo_wrapped_test(<name> SOURCES ... [DEPS ...] WRAPPER script [TIMEOUT s])
#   A GoogleTest binary run as a single CTest test `<name>` through a wrapper
#   script that starts the services it needs (see tests/support/env/).
function(parlevo_wrapped_test name)
  cmake_parse_arguments(T "" "TIMEOUT;WRAPPER" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(test_${name} ${T_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/gen)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    PARLEVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PARLEVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  parlevo_test_code(test_${name} ${T_DEPS})
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/support/env/${T_WRAPPER} $<TARGET_FILE:test_${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# parlevo_bench(<name> SOURCES ... [DEPS ...]): a benchmark program that prints figures.
function(parlevo_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT PARLEVO_BENCH)
    return()
  endif()
  add_executable(bench_${name} ${B_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/gen)
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS})
  set_target_properties(bench_${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  if(NOT TARGET bench)
    add_custom_target(bench)
  endif()
  add_dependencies(bench bench_${name})
endfunction()

# Adds every immediate sub-folder of the current source folder that has a CMakeLists.txt.
macro(parlevo_add_subfolders)
  file(GLOB _parlevo_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _parlevo_children)
  foreach(_child ${_parlevo_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()
