// JSON helpers shared by every module (on nlohmann::json).
//
// parse_strict: like nlohmann::json::parse but a key repeated within one object
// is an error ("duplicate field `name`"), as typed record readers require, and
// nesting deeper than kMaxDepth is an error ("recursion limit exceeded at line
// 1, column 129"), so no later walk over the value can run out of stack. A
// syntax error names the line and column and never quotes the text it met.
// parse_message: one parse of a page message, whose members go to different
// readers.
// write: the one writer of every JSON text the program makes (files, answers,
// events, wire messages); it never fails on text that is not valid UTF-8.
// f32_value / format_f32: 32-bit floats written in their shortest round-trip
// form, so the f32 value 1.2 is written as 1.2 and not 1.2000000476837158.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlevo::core::json {

enum class Duplicates { Reject, LastWins };

// The deepest nesting of arrays and objects a reader accepts.
inline constexpr std::size_t kMaxDepth = 128;

// The error is the text's fault: malformed or too deeply nested text or (with
// Reject) a repeated key.
Result<nlohmann::json> parse_strict(std::string_view text, Duplicates dup = Duplicates::Reject);
Result<nlohmann::ordered_json> parse_strict_ordered(std::string_view text, Duplicates dup = Duplicates::Reject);

// A JSON object whose members are read by different readers, such as a page
// message. A repeated member keeps its last value, as the page's own reader
// does. A key repeated inside a member's value is no fault of the text but of
// that member: `member_faults` gets the reader's text for it under the
// member's key ("duplicate field `name`", for the first one), and the value
// keeps the last. Whatever else parse_strict refuses is the same error.
using MemberFaults = std::map<std::string, std::string, std::less<>>;
Result<nlohmann::json> parse_members(std::string_view text, MemberFaults& member_faults);

// How the writer shows floating-point numbers.
enum class Floats {
  Standard,  // "1.0", "0.35", "100000.0", "1e+20": files, answers and events
  Shortest,  // the shortest form, ".0" on a whole number: "1.0", "0.35", "1e+05" (the speech service's)
};

struct WriteOptions {
  int indent = -1;  // spaces per level of a pretty text; negative: compact
  Floats floats = Floats::Standard;
};

// The JSON text of `value`: keys in the value's own order; the quotation mark,
// the backslash and control characters escaped, everything else as it is;
// non-finite numbers as null. Text that is not valid UTF-8 is written as
// core::text::utf8_lossy reads it (each ill-formed sequence becomes U+FFFD),
// so writing never fails.
std::string write(const nlohmann::json& value, WriteOptions options = {});
std::string write(const nlohmann::ordered_json& value, WriteOptions options = {});

// `text` as a JSON string, by the same rules.
std::string quote(std::string_view text);

// The shortest text that reads back as `value`, with ".0" added to a whole
// number (Floats::Shortest).
std::string format_f64(double value);

// The shortest decimal text that reads back as the same float ("1.2", "0.1", "3").
std::string format_f32(float value);

// A JSON number that is written as the float's shortest form.
nlohmann::json f32_value(float value);

}  // namespace parlevo::core::json
