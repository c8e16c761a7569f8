// Strict typed reading of parsed JSON values into records, with the readers'
// error texts:
//   "invalid type: null, expected a string", "missing field `term`",
//   "unknown variant `x`, expected `a` or `b`", "invalid value: integer `-1`, expected u32",
//   "invalid length 1, expected struct Size with 2 elements".
// The readers return a Status (or a Result) whose error is that text; the
// *_text functions give the same texts to checkers that answer a message.
// Unknown keys are never looked at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace parlevo::core::json {

using Json = nlohmann::json;

// How a described value shows its own text. Without one, floating-point
// numbers and strings are written as JSON writes them.
struct ValueText {
  std::string (*floating)(double value);
  std::string (*string)(const std::string& value);
};

// How a value is named in an error: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map". A string of
// more than kShownTextBytes is cut to its first few characters and its length,
// so an error never carries a whole value the page sent (a secret in the wrong
// place, a megabyte of text): "string \"abcdefgh…\" (40 bytes)".
std::string describe(const Json& value, const ValueText* text = nullptr);

// The longest text an error quotes whole, and how much of a longer one it shows.
inline constexpr std::size_t kShownTextBytes = 16;
inline constexpr std::size_t kShownPrefixBytes = 8;
// The first kShownPrefixBytes of `value` (never splitting a UTF-8 sequence)
// when it is longer than kShownTextBytes, else all of it.
std::string_view shown_part(std::string_view value);
// "" for a value quoted whole, else " (<length> bytes)".
std::string cut_note(std::string_view value);

// A command's text argument holds no NUL byte (the operating system cuts a
// path, a command line or an address there): the error otherwise. Records
// read from files keep theirs: a stored transcript may hold any character.
std::optional<std::string> nul_refusal(const std::string& value);

// "invalid type: <described value>, expected <expected>", and that text as an
// error to return.
std::string invalid_type_text(const Json& value, std::string_view expected, const ValueText* text = nullptr);
Error<std::string> invalid_type(const Json& value, std::string_view expected, const ValueText* text = nullptr);

// "missing field `<key>`"
std::string missing_field_text(std::string_view key);
Error<std::string> missing_field(std::string_view key);

// "invalid length <length>, expected struct <record> with <count> elements"
std::string invalid_length_text(std::size_t length, std::string_view record, std::size_t count);

// How two variants are listed: "`a` or `b`", or "one of `a`, `b`" as for three and more.
enum class PairWording { Or, OneOf };

// "unknown variant `<value>`, expected `a`" (one variant), "... `a` or `b`",
// "... one of `a`, `b`, `c`".
template <typename Names>
std::string unknown_variant_text(std::string_view value, const Names& names, PairWording pair = PairWording::Or) {
  const std::string_view shown = shown_part(value);
  std::string out = "unknown variant `" + std::string(shown) + (shown.size() < value.size() ? "…`" : "`") +
                    cut_note(value) + ", expected ";
  const std::size_t n = std::size(names);
  if (n == 1) return out + "`" + std::string(*std::begin(names)) + "`";
  if (n == 2 && pair == PairWording::Or) {
    return out + "`" + std::string(*std::begin(names)) + "` or `" + std::string(*std::next(std::begin(names))) + "`";
  }
  out += "one of ";
  bool first = true;
  for (const auto& name : names) {
    if (!first) out += ", ";
    first = false;
    out += "`" + std::string(name) + "`";
  }
  return out;
}

// An unsigned integer of at most `max`; `name` is the type in the texts ("u32").
// A non-negative integer held as a signed one (built in code) counts too.
Result<std::uint64_t> unsigned_value(const Json& value, std::uint64_t max, std::string_view name,
                                     const ValueText* text = nullptr);
// A signed 64-bit integer ("i64").
Result<std::int64_t> i64_value(const Json& value);

// A record given as an object, or as an array of exactly `keys.size()` values
// in key order (made into the equivalent object); anything else is a type
// error naming `struct <record>`.
Result<Json> as_record(const Json& value, const std::vector<std::string_view>& keys, std::string_view record);

// ---- typed readers: read(value, out) ------------------------------------------
// `out` is set only when the value reads.

Status read(const Json& v, std::string& out);
Status read(const Json& v, bool& out);
Status read(const Json& v, std::uint16_t& out);
Status read(const Json& v, std::uint32_t& out);
Status read(const Json& v, std::uint64_t& out);
Status read(const Json& v, std::int64_t& out);
Status read(const Json& v, float& out);
Status read(const Json& v, double& out);
Status read(const Json& v, std::map<std::string, std::string>& out);

// Records and enumerations: their from_json, which returns a Status too.
template <typename T>
Status read(const Json& v, T& out) {
  return from_json(v, out);
}

// Null reads as absent.
template <typename T>
Status read(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return ok_status();
  }
  T value{};
  PARLEVO_TRY(read(v, value));
  out = std::move(value);
  return ok_status();
}

template <typename T>
Status read(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& item : v) {
    T value{};
    PARLEVO_TRY(read(item, value));
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return ok_status();
}

// A new T read from `v`.
template <typename T>
Result<T> read_as(const Json& v) {
  T value{};
  PARLEVO_TRY(read(v, value));
  return value;
}

// Reads the known keys of one JSON object, in the order the caller asks for
// them (the first failure is the one reported).
class Fields {
 public:
  // A value that is not an object is a type error naming `struct <record>`.
  // The reader points into `v`, which outlives it (never a temporary).
  static Result<Fields> of(const Json& v, std::string_view record);
  static Result<Fields> of(Json&& v, std::string_view record) = delete;

  template <typename T>
  Status required(std::string_view key, T& out) const {
    const Json* v = PARLEVO_TRY(at(key));
    return read(*v, out);
  }

  // A missing key leaves `out` as it is (the caller's default).
  template <typename T>
  Status optional(std::string_view key, T& out) const {
    if (const Json* v = find(key)) return read(*v, out);
    return ok_status();
  }

  // The value under `key`; a missing key is an error.
  Result<const Json*> at(std::string_view key) const;
  // The value under `key`, or nullptr when it is missing.
  const Json* find(std::string_view key) const;
  // The array under `key` as it stands, or nullptr when it is missing or null;
  // another type is an error.
  Result<const Json*> sequence(std::string_view key) const;

 private:
  explicit Fields(const Json& v) : v_(&v) {}
  const Json* v_;
};

// A unit enumeration: one of its wire strings, or an object {"<wire>": null}.
template <typename E, std::size_t N>
Result<E> read_enum(const Json& v, const std::array<std::string_view, N>& names, std::string_view enum_name) {
  auto match = [&](const std::string& s) -> Result<E> {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == s) return static_cast<E>(i);
    }
    return err(unknown_variant_text(s, names));
  };
  if (v.is_string()) return match(v.get_ref<const std::string&>());
  if (v.is_object() && v.size() == 1) {
    auto it = v.begin();
    const E e = PARLEVO_TRY(match(it.key()));
    if (!it.value().is_null()) return invalid_type(it.value(), "unit variant");
    return e;
  }
  return invalid_type(v, "enum " + std::string(enum_name));
}

}  // namespace parlevo::core::json
