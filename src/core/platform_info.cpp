/*
 * Names the platform from fixed text and the compiler's target macros, so the answer describes the
 * build and not the machine it runs on.
 */
#include "core/platform_info.h"

namespace parlevo::core::platform_info {

std::string_view os_name() { return "linux"; }

std::string_view arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace parlevo::core::platform_info
