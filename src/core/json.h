// JSON helpers shared by every module (on nlohmann::json).
//
// parse_strict: like nlohmann::json::parse but a key repeated within one object
// is an error ("duplicate field `name`"), as typed record readers require.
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

// How malformed text is described: given the text, the byte position the
// parser stopped at and the parser's own message, the error text. Without
// one, the parser's message is the error text.
using DescribeParseError = std::string (*)(std::string_view text, std::size_t position, const std::string& message);

// Throws JsonError on malformed text or (with Reject) a repeated key.
nlohmann::json parse_strict(std::string_view text, Duplicates dup = Duplicates::Reject,
                            DescribeParseError describe = nullptr);
nlohmann::ordered_json parse_strict_ordered(std::string_view text,
                                            Duplicates dup = Duplicates::Reject);

// The shortest decimal text that reads back as the same float ("1.2", "0.1", "3").
std::string format_f32(float value);

// A JSON number that is written as the float's shortest form.
nlohmann::json f32_value(float value);

// Reads a JSON number as f32 (any number is accepted, as for f64).
float to_f32(const nlohmann::json& value);

}  // namespace parlevo::core::json
