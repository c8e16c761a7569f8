// Typed reading of JSON records with the error texts the commands answer:
// "missing field `name`", "invalid type: string \"x\", expected a boolean", ...
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::history::jsonr {

class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a value is named in a type error: `string "x"`, `integer `5``, `map`, ...
std::string describe(const nlohmann::json& value);

[[noreturn]] void invalid_type(const nlohmann::json& value, std::string_view expected);

// A record given as an object, or as an array of exactly `keys.size()` values in
// key order (turned into the equivalent object). Anything else is a type error
// naming `struct <name>`.
nlohmann::json as_record(const nlohmann::json& value, const std::vector<std::string_view>& keys,
                         std::string_view name);

// The field's value, or nullptr when the key is missing.
const nlohmann::json* find(const nlohmann::json& object, std::string_view key);

std::string required_string(const nlohmann::json& object, std::string_view key);
bool required_bool(const nlohmann::json& object, std::string_view key);
const nlohmann::json& required_array(const nlohmann::json& object, std::string_view key);

// Missing or null give nullopt; any other type is a type error.
std::optional<std::string> optional_string(const nlohmann::json& object, std::string_view key);
std::optional<bool> optional_bool(const nlohmann::json& object, std::string_view key);
std::optional<double> optional_f64(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> optional_i64(const nlohmann::json& object, std::string_view key);
std::optional<std::uint32_t> optional_u32(const nlohmann::json& object, std::string_view key);
const nlohmann::json* optional_array(const nlohmann::json& object, std::string_view key);

}  // namespace parlevo::history::jsonr
