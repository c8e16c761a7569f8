#include "commands/builtin.h"

#include "commands/registry.h"

namespace parlevo::commands {

void register_builtin_commands(Registry& reg) {
  // Sign-in runs through the browser and a deep link; there is no embedded
  // authentication session to cancel.
  reg.bind("web_auth_cancel", [] {});
  // This build is distributed directly, never through an app store.
  reg.bind("distribution_channel", [] { return std::string("direct"); });
}

}  // namespace parlevo::commands
