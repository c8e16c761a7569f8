// Strict typed reading of JSON values into records (used by the .cpp files of
// this module only). Errors throw core::json::JsonError with messages such as
// "invalid type: null, expected a string", "missing field `term`" or
// "unknown variant `x`, expected `a` or `b`".
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace parlevo::state::detail {

using Json = nlohmann::json;

[[noreturn]] inline void fail(const std::string& message) { throw core::json::JsonError(message); }

// How a value is named in an error ("string \"abc\"", "integer `5`", "map", ...).
inline std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "a value";
  }
}

[[noreturn]] inline void invalid_type(const Json& v, std::string_view expected) {
  fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

inline void read(const Json& v, std::string& out) {
  if (!v.is_string()) invalid_type(v, "a string");
  out = v.get_ref<const std::string&>();
}

inline void read(const Json& v, bool& out) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  out = v.get<bool>();
}

template <typename U>
void read_unsigned(const Json& v, U& out, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max()) {
      fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(name));
    }
    out = static_cast<U>(n);
    return;
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    // A non-negative value built in code is held as a signed integer.
    const auto n = static_cast<std::uint64_t>(v.get<std::int64_t>());
    if (n > std::numeric_limits<U>::max()) {
      fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(name));
    }
    out = static_cast<U>(n);
    return;
  }
  if (v.is_number_integer()) {
    fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(name));
  }
  invalid_type(v, name);
}

inline void read(const Json& v, std::uint16_t& out) { read_unsigned(v, out, "u16"); }
inline void read(const Json& v, std::uint32_t& out) { read_unsigned(v, out, "u32"); }
inline void read(const Json& v, std::uint64_t& out) { read_unsigned(v, out, "u64"); }

inline void read(const Json& v, float& out) {
  if (!v.is_number()) invalid_type(v, "f32");
  out = static_cast<float>(v.get<double>());
}

inline void read(const Json& v, double& out) {
  if (!v.is_number()) invalid_type(v, "f64");
  out = v.get<double>();
}

inline void read(const Json& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) invalid_type(v, "a map");
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string value;
    read(it.value(), value);
    out[it.key()] = std::move(value);
  }
}

// Records and enumerations: their from_json.
template <typename T>
void read(const Json& v, T& out) {
  from_json(v, out);
}

template <typename T>
void read(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  T value{};
  read(v, value);
  out = std::move(value);
}

template <typename T>
void read(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& item : v) {
    T value{};
    read(item, value);
    out.push_back(std::move(value));
  }
}

// Reads the known keys of one JSON object; unknown keys are never looked at.
class Fields {
 public:
  Fields(const Json& v, std::string_view record) : v_(v) {
    if (!v.is_object()) invalid_type(v, "struct " + std::string(record));
  }

  template <typename T>
  void required(const char* key, T& out) const {
    auto it = v_.find(key);
    if (it == v_.end()) fail(std::string("missing field `") + key + "`");
    read(*it, out);
  }

  // A missing key leaves `out` as it is (the caller's default).
  template <typename T>
  void optional(const char* key, T& out) const {
    auto it = v_.find(key);
    if (it != v_.end()) read(*it, out);
  }

 private:
  const Json& v_;
};

// A unit enumeration: one of its wire strings, or an object {"<wire>": null}.
template <typename E, std::size_t N>
E read_enum(const Json& v, const std::array<std::string_view, N>& names, std::string_view enum_name) {
  auto match = [&](const std::string& s) -> E {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == s) return static_cast<E>(i);
    }
    std::string expected;
    if (N == 1) {
      expected = "`" + std::string(names[0]) + "`";
    } else if (N == 2) {
      expected = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
      expected = "one of ";
      for (std::size_t i = 0; i < N; ++i) {
        if (i) expected += ", ";
        expected += "`" + std::string(names[i]) + "`";
      }
    }
    fail("unknown variant `" + s + "`, expected " + expected);
  };
  if (v.is_string()) return match(v.get_ref<const std::string&>());
  if (v.is_object() && v.size() == 1) {
    auto it = v.begin();
    const E e = match(it.key());
    if (!it.value().is_null()) invalid_type(it.value(), "unit variant");
    return e;
  }
  invalid_type(v, "enum " + std::string(enum_name));
}

// A 32-bit float as its shortest decimal (1.2f is written as 1.2, not 1.2000000476837158);
// a value that is not finite is written as null.
template <typename J>
J f32_json(float value) {
  if (!std::isfinite(value)) return J(nullptr);
  return J(core::json::f32_value(value).get<double>());
}

}  // namespace parlevo::state::detail
