/*
 * Checks parsed JSON values and copies them into C++ types, or returns an error text that names
 * what was found and what was expected. The smaller unsigned readers go through unsigned_value,
 * which tests the range before they cast, and type errors get their wording from describe, which
 * cuts long strings through shown_part. The readers assign their output after the checks have
 * passed, so a failed read leaves the caller's value alone. Fields holds a bare pointer to the
 * object it reads, and the pointers it hands out lead into that same object.
 */
#include "core/json_read.h"

#include <limits>

namespace parlevo::core::json {

// The result is a view into `value`, so it must not outlive it. The cut starts at byte 8 and steps
// back while that byte continues a character: with a three-byte character at bytes 6 to 8, n goes
// 8, 7, 6 and six bytes are shown. Reading value[n] is in range because the value is longer than
// 16 bytes here.
std::string_view shown_part(std::string_view value) {
  if (value.size() <= kShownTextBytes) return value;
  std::size_t n = kShownPrefixBytes;
  while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;  // a continuation byte
  return value.substr(0, n);
}

std::string cut_note(std::string_view value) {
  if (value.size() <= kShownTextBytes) return {};
  return " (" + std::to_string(value.size()) + " bytes)";
}

namespace {

// The cut is made before the text is escaped, so an escape sequence is never split.
std::string quoted(const std::string& value, const ValueText* text) {
  const std::string_view shown = shown_part(value);
  if (shown.size() == value.size()) return text ? text->string(value) : write(Json(value));
  std::string out = text ? text->string(std::string(shown)) : write(Json(std::string(shown)));
  // The ellipsis belongs inside the closing quotation mark; a ValueText may write strings without
  // one, and then it goes at the end.
  if (!out.empty() && out.back() == '"') {
    out.insert(out.size() - 1, "…");
  } else {
    out += "…";
  }
  return out + cut_note(value);
}

}  // namespace

std::optional<std::string> nul_refusal(const std::string& value) {
  if (value.find('\0') == std::string::npos) return std::nullopt;
  // None of the value is quoted: it is no text, and may be a secret sent wrongly.
  return "invalid value: a string of " + std::to_string(value.size()) +
         " bytes with a NUL byte, expected a text without NUL bytes";
}

// `text` changes how floating-point numbers and strings are shown; integers are written as JSON
// either way.
std::string describe(const Json& v, const ValueText* text) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + write(v) + "`";
    case Json::value_t::number_float:
      return "floating point `" + (text ? text->floating(v.get<double>()) : write(v)) + "`";
    case Json::value_t::string:
      return "string " + quoted(v.get_ref<const std::string&>(), text);
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::discarded:
      break;
  }
  return "null";
}

std::string invalid_type_text(const Json& v, std::string_view expected, const ValueText* text) {
  return "invalid type: " + describe(v, text) + ", expected " + std::string(expected);
}

Error<std::string> invalid_type(const Json& v, std::string_view expected, const ValueText* text) {
  return err(invalid_type_text(v, expected, text));
}

std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

Error<std::string> missing_field(std::string_view key) { return err(missing_field_text(key)); }

std::string invalid_length_text(std::size_t length, std::string_view record, std::size_t count) {
  return "invalid length " + std::to_string(length) + ", expected struct " + std::string(record) + " with " +
         std::to_string(count) + " elements";
}

Result<std::uint64_t> unsigned_value(const Json& v, std::uint64_t max, std::string_view name, const ValueText* text) {
  // A lambda, so the text is built on failure alone.
  auto out_of_range = [&] { return err("invalid value: " + describe(v, text) + ", expected " + std::string(name)); };
  // This test must come first: is_number_integer is also true for unsigned values, and reading one
  // above the int64 maximum as signed would give a wrong number.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return out_of_range();
    return n;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // The sign is tested before the cast, as -1 would turn into 18446744073709551615 and pass when
    // max is the u64 maximum.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return out_of_range();
    return static_cast<std::uint64_t>(n);
  }
  return err(invalid_type_text(v, name, text));
}

Result<std::int64_t> i64_value(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // 9223372036854775807 is the largest value accepted; one more would not fit the signed result.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return err("invalid value: " + describe(v) + ", expected i64");
    }
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return err(invalid_type_text(v, "i64"));
}

// An object is returned as a copy with its keys unchecked, so missing keys show up when the fields
// are read. With keys `w` and `h`, the array [3, 4] becomes {"w": 3, "h": 4}.
Result<Json> as_record(const Json& value, const std::vector<std::string_view>& keys, std::string_view record) {
  if (value.is_object()) return value;
  if (value.is_array()) {
    // Equal sizes also keep value[i] in range in the loop below.
    if (value.size() != keys.size()) return err(invalid_length_text(value.size(), record, keys.size()));
    Json object = Json::object();
    for (std::size_t i = 0; i < keys.size(); ++i) object[std::string(keys[i])] = value[i];
    return object;
  }
  return invalid_type(value, "struct " + std::string(record));
}

Status read(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get_ref<const std::string&>();
  return ok_status();
}

Status read(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return ok_status();
}

Status read(const Json& v, std::uint16_t& out) {
  // The cast loses nothing, since unsigned_value has refused anything above the u16 maximum.
  out = static_cast<std::uint16_t>(PARLEVO_TRY(unsigned_value(v, std::numeric_limits<std::uint16_t>::max(), "u16")));
  return ok_status();
}

Status read(const Json& v, std::uint32_t& out) {
  out = static_cast<std::uint32_t>(PARLEVO_TRY(unsigned_value(v, std::numeric_limits<std::uint32_t>::max(), "u32")));
  return ok_status();
}

Status read(const Json& v, std::uint64_t& out) {
  out = PARLEVO_TRY(unsigned_value(v, std::numeric_limits<std::uint64_t>::max(), "u64"));
  return ok_status();
}

Status read(const Json& v, std::int64_t& out) {
  out = PARLEVO_TRY(i64_value(v));
  return ok_status();
}

Status read(const Json& v, float& out) {
  // is_number also holds for integers, so 5 reads as 5.0.
  if (!v.is_number()) return invalid_type(v, "f32");
  out = static_cast<float>(v.get<double>());
  return ok_status();
}

Status read(const Json& v, double& out) {
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.get<double>();
  return ok_status();
}

Status read(const Json& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return invalid_type(v, "a map");
  // Filled aside and moved at the end, so a value that is not a string leaves `out` without half
  // of the entries.
  std::map<std::string, std::string> items;
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string value;
    PARLEVO_TRY(read(it.value(), value));
    items[it.key()] = std::move(value);
  }
  out = std::move(items);
  return ok_status();
}

Result<Fields> Fields::of(const Json& v, std::string_view record) {
  if (!v.is_object()) return invalid_type(v, "struct " + std::string(record));
  return Fields(v);
}

// A key whose value is null counts as present: the caller gets a pointer to that null, and a
// reader that refuses null then reports an invalid type, not a missing field.
Result<const Json*> Fields::at(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing_field(key);
  return v;
}

const Json* Fields::find(std::string_view key) const {
  const auto it = v_->find(key);
  return it == v_->end() ? nullptr : &*it;
}

Result<const Json*> Fields::sequence(std::string_view key) const {
  const Json* v = find(key);
  // Success with a null pointer, so the caller must test the pointer as well as the Result.
  if (!v || v->is_null()) return static_cast<const Json*>(nullptr);
  if (!v->is_array()) return invalid_type(*v, "a sequence");
  return v;
}

}  // namespace parlevo::core::json
