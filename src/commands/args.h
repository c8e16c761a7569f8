// Reading command arguments: the check of one argument against its declared
// type, with the core JSON readers' messages. A record is read by its owner's
// reader (the body's parameter type, see registry.h).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/registry.h"
#include "commands/table.h"

namespace parlevo::commands {

// Checks `value` (present and, for an optional argument, not null) against the
// argument's type; nothing when it reads, otherwise the reader's message.
std::optional<std::string> check_argument(const ArgEntry& entry, const nlohmann::json& value, const Registry& registry);

}  // namespace parlevo::commands
