// Compact JSON text as the speech service and the windows expect it: no spaces,
// keys in the value's own order, only the quotation mark, the backslash and
// control characters escaped, floats in shortest round-trip form with a fraction
// part (1.0, 1200.0), non-finite floats as null.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace parlevo::ruzado::protocol {

// Throws core::json::JsonError when a string is not valid UTF-8.
std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);

// The shortest text that reads back as `value`, with ".0" added to a whole number.
std::string format_f64(double value);

}  // namespace parlevo::ruzado::protocol
