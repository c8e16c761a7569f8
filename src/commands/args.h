// Reading command arguments: the check of one argument against its declared
// type and the built-in readers of the records the command table names, with
// the core JSON readers' messages.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/registry.h"
#include "commands/table.h"

namespace parlevo::commands {

// Checks `value` (present and, for an optional argument, not null) against the
// argument's type; nothing when it reads, otherwise the reader's message.
std::optional<std::string> check_argument(const ArgEntry& entry, const nlohmann::json& value, const Registry& registry);

// The built-in reader of a record named in the table; an empty function for
// any other name.
RecordReader builtin_reader(std::string_view record);

}  // namespace parlevo::commands
