# Precompiled headers. The standard library and JSON headers nearly every source
# parses are compiled once for all the modules, and once more with GoogleTest for
# all the test programs (at the tests' flags); each target of the kind reuses that
# one header file. A header that does not fit a target's flags is refused by the
# compiler (-Winvalid-pch, an error with PARLEVO_WERROR), never silently misused.
#
# Each source still includes what it uses: PARLEVO_PCH=OFF builds without them.
#
# GCC 12 does not keep the standard library's own `#pragma GCC diagnostic` in a
# precompiled header: the false -Warray-bounds of std::string's operator+ that
# <bits/char_traits.h> silences can then come back in optimised code. A source
# where it does is compiled without them (SKIP_PRECOMPILE_HEADERS, beside it).
option(PARLEVO_PCH "Compile the common headers once for the modules and the tests" ON)

set(PARLEVO_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <span> <sstream> <string> <string_view> <tuple> <unordered_map>
  <utility> <variant> <vector> <nlohmann/json.hpp>)
set(PARLEVO_TEST_PCH_HEADERS ${PARLEVO_PCH_HEADERS}
  <condition_variable> <fstream> <future> <set> <thread> <gtest/gtest.h>)

if(PARLEVO_PCH)
  # The two holders of the headers: an empty source each, compiled with the flags
  # of the modules and of the tests.
  set(_pch_source ${CMAKE_BINARY_DIR}/gen/pch/holder.cpp)
  file(CONFIGURE OUTPUT ${_pch_source} CONTENT "// Holds the precompiled headers of the targets that reuse them.\n")
  add_library(parlevo_pch_module OBJECT ${_pch_source})
  target_link_libraries(parlevo_pch_module PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(parlevo_pch_module PRIVATE ${PARLEVO_PCH_HEADERS})

  add_library(parlevo_pch_test OBJECT ${_pch_source})
  target_link_libraries(parlevo_pch_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest)
  parlevo_test_code_flags(parlevo_pch_test)
  target_precompile_headers(parlevo_pch_test PRIVATE ${PARLEVO_TEST_PCH_HEADERS})
endif()

# parlevo_use_pch(<target> module|test [<library> ...]): the target's C++ sources
# start from the precompiled headers of their kind. A target linked to a library
# whose flags define _REENTRANT (pkg-config's -pthread of GTK, libsecret and
# PulseAudio) does not fit headers built without it and goes without them.
function(parlevo_use_pch target kind)
  if(NOT PARLEVO_PCH)
    return()
  endif()
  foreach(library IN LISTS ARGN)
    if(TARGET ${library})
      get_target_property(options ${library} INTERFACE_COMPILE_OPTIONS)
      if(options MATCHES "(^|;)(-pthread|-D_REENTRANT)(;|$)")
        return()
      endif()
    endif()
  endforeach()
  target_precompile_headers(${target} REUSE_FROM parlevo_pch_${kind})
endfunction()
