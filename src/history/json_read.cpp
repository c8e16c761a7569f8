/*
 * Turns JSON records into typed C++ values and throws ReadError with a finished message when the
 * shape or type does not fit. as_record brings a positional array into object form, so the field
 * readers only need to look up keys. The required readers treat a missing key as an error, while
 * the optional ones fold a missing key and null into one empty result. No state is kept, but array
 * readers and find hand back references or pointers into the caller's JSON, which must outlive
 * them.
 */
#include "history/json_read.h"

#include <limits>

namespace parlevo::history::jsonr {

// String and number texts come from dump(), so a string arrives already quoted and escaped and
// needs no quotes added here.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Being noreturn, this can end a function that has a result type, as as_record and optional_i64
// do, with no return after it.
void invalid_type(const nlohmann::json& value, std::string_view expected) {
  throw ReadError("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// The result is a separate value even when the input is already an object, so keep it in a
// variable while using pointers that find returns into it.
nlohmann::json as_record(const nlohmann::json& value, const std::vector<std::string_view>& keys,
                         std::string_view name) {
  if (value.is_object()) return value;
  if (value.is_array()) {
    // The length must match exactly because position alone names a value. With keys a, b and c,
    // [1,2] is refused, not read as a record lacking c.
    if (value.size() != keys.size()) {
      throw ReadError("invalid length " + std::to_string(value.size()) + ", expected struct " +
                      std::string(name) + " with " + std::to_string(keys.size()) + " elements");
    }
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t i = 0; i < keys.size(); ++i) object[std::string(keys[i])] = value[i];
    return object;
  }
  invalid_type(value, "struct " + std::string(name));
}

const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

namespace {

// Only a missing key fails here. A null passes and is then refused by the caller's type check, as
// "invalid type: null, expected a string" for example.
const nlohmann::json& required(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = find(object, key);
  if (!v) throw ReadError("missing field `" + std::string(key) + "`");
  return *v;
}

const nlohmann::json* present(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = find(object, key);
  return v && !v->is_null() ? v : nullptr;
}

}  // namespace

std::string required_string(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json& v = required(object, key);
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

bool required_bool(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json& v = required(object, key);
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

const nlohmann::json& required_array(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json& v = required(object, key);
  if (!v.is_array()) invalid_type(v, "a sequence");
  return v;
}

std::optional<std::string> optional_string(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = present(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) invalid_type(*v, "a string");
  return v->get<std::string>();
}

std::optional<bool> optional_bool(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = present(object, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) invalid_type(*v, "a boolean");
  return v->get<bool>();
}

std::optional<double> optional_f64(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = present(object, key);
  if (!v) return std::nullopt;
  // Integers are accepted as well, so 5 reads as 5.0.
  if (!v->is_number()) invalid_type(*v, "f64");
  return v->get<double>();
}

std::optional<std::int64_t> optional_i64(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = present(object, key);
  if (!v) return std::nullopt;
  // The unsigned case comes first because is_number_integer is also true for unsigned values.
  // 9223372036854775808, one above the largest int64, would turn negative in the cast, so it gets
  // a range error instead.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw ReadError("invalid value: integer `" + v->dump() + "`, expected i64");
    }
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  invalid_type(*v, "i64");
}

std::optional<std::uint32_t> optional_u32(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = present(object, key);
  if (!v) return std::nullopt;
  // Fractions such as 1.5 stop here as a type error; integers that do not fit reach the range
  // error at the end.
  if (!v->is_number_integer()) invalid_type(*v, "u32");
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(u);
  }
  // Reached by 4294967296, one too large, and by -1, which is held as a signed integer and skips
  // the branch above.
  throw ReadError("invalid value: integer `" + v->dump() + "`, expected u32");
}

const nlohmann::json* optional_array(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = present(object, key);
  if (v && !v->is_array()) invalid_type(*v, "a sequence");
  return v;
}

}  // namespace parlevo::history::jsonr
