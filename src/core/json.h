// JSON helpers shared by every module (on nlohmann::json).
//
// parse_strict: like nlohmann::json::parse but a key repeated within one object
// is an error ("duplicate field `name`"), as typed record readers require, and
// nesting deeper than kMaxDepth is an error ("recursion limit exceeded at line
// 1, column 129"), so no later walk over the value can run out of stack. A
// syntax error names the line and column and never quotes the text it met.
// f32_value / format_f32: 32-bit floats written in their shortest round-trip
// form, so the f32 value 1.2 is written as 1.2 and not 1.2000000476837158.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace parlevo::core::json {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Duplicates { Reject, LastWins };

// The deepest nesting of arrays and objects a reader accepts.
inline constexpr std::size_t kMaxDepth = 128;

// Throws JsonError on malformed or too deeply nested text or (with Reject) a
// repeated key.
nlohmann::json parse_strict(std::string_view text, Duplicates dup = Duplicates::Reject);
nlohmann::ordered_json parse_strict_ordered(std::string_view text, Duplicates dup = Duplicates::Reject);

// The shortest decimal text that reads back as the same float ("1.2", "0.1", "3").
std::string format_f32(float value);

// A JSON number that is written as the float's shortest form.
nlohmann::json f32_value(float value);

// Reads a JSON number as f32 (any number is accepted, as for f64).
float to_f32(const nlohmann::json& value);

}  // namespace parlevo::core::json
