/*
 * Writes a JSON tree as compact text by walking it recursively and appending to one output string.
 * Both compact_json overloads share the write_value template, which sends strings and object keys
 * through write_string and finite floats through format_f64. Key order comes from the container:
 * sorted for nlohmann::json, insertion order for ordered_json. A failure is thrown as JsonError,
 * and the partly written text is lost with the caller's local string.
 */
#include "ruzado/json_text.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/text.h"

namespace parlevo::ruzado::protocol {
namespace {

// Checks the whole string before writing, so the loop can copy bytes of 0x80 and above unchanged.
void write_string(std::string& out, const std::string& s) {
  if (!core::text::is_valid_utf8(s)) throw core::json::JsonError("invalid UTF-8 in string");
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    // Where char is signed, UTF-8 bytes would be negative and pass for control characters in the
    // test below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

template <typename Json>
void write_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      break;
    // Kept apart from the signed case so that values above the int64 maximum keep their magnitude.
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float: {
      const double d = v.template get<double>();
      out += std::isfinite(d) ? format_f64(d) : "null";
      break;
    }
    case nlohmann::json::value_t::string:
      write_string(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write_value(out, e);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_string(out, it.key());
        out += ':';
        write_value(out, it.value());
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::binary:
      throw core::json::JsonError("binary values cannot be written as JSON");
  }
}

}  // namespace

std::string format_f64(double value) {
  char buf[64];
  // Without a precision argument to_chars gives the shortest text that reads back exactly,
  // independent of the locale; 64 bytes are ample for a double.
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, res.ptr);
  // 1200 becomes "1200.0", while "0.35" and "1e+22" already read as floats. The "n" catches "inf"
  // and "nan", which must not get a fraction.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

std::string compact_json(const nlohmann::json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string compact_json(const nlohmann::ordered_json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace parlevo::ruzado::protocol
