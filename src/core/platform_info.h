// The platform the program runs on, as it describes itself to services.
#pragma once

#include <string_view>

namespace parlevo::core::platform_info {

// Always "linux".
std::string_view os_name();

// The processor architecture the program was built for: "x86_64", "aarch64",
// "x86", "arm", "riscv64", or "unknown".
std::string_view arch_name();

}  // namespace parlevo::core::platform_info
