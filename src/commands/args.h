// Reading command arguments: the check of one argument against its declared
// type, the built-in readers of the records the command table names, and the
// reader's messages (also for record readers written by a command group).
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
std::optional<std::string> check_argument(const ArgEntry& entry, const nlohmann::json& value,
                                          const Registry& registry);

// The built-in reader of a record named in the table; an empty function for
// any other name.
RecordReader builtin_reader(std::string_view record);

// Reader messages.
// "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map".
std::string describe_json(const nlohmann::json& value);
// "invalid type: <described value>, expected <expected>"
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
// "missing field `<key>`"
std::string missing_field(std::string_view key);
// "unknown variant `<value>`, expected one of `a`, `b`"
std::string unknown_variant(std::string_view value, const std::vector<std::string>& variants);

// Unsigned integer of at most `max`: nothing when it reads, else the message
// ("invalid value: integer `-1`, expected u32", "invalid type: floating point `1.5`, expected u32").
std::optional<std::string> check_unsigned(const nlohmann::json& value, std::uint64_t max,
                                          std::string_view type_name);

}  // namespace parlevo::commands
