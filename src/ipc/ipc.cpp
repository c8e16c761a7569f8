#include "ipc/ipc.h"

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/json.h"

namespace parlevo::ipc {

using nlohmann::json;

std::string dump_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// Past the string token that starts at `i`.
std::size_t skip_string(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// Past the value that starts at `i`.
std::size_t skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    std::size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = skip_string(t, i);
        continue;
      }
      ++i;
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        break;
      }
    }
    return i;
  }
  while (i < t.size() && std::string_view(",}] \t\r\n").find(t[i]) == std::string_view::npos) ++i;
  return i;
}

// The text of the last top-level member `name` of `object`, which the strict
// reader has read as an object.
std::string_view member_text(std::string_view object, std::string_view name) {
  std::string_view found;
  std::size_t i = skip_space(object, 0) + 1;  // past '{'
  for (;;) {
    i = skip_space(object, i);
    if (i >= object.size() || object[i] != '"') return found;
    const std::size_t key_end = skip_string(object, i);
    const std::string_view key = object.substr(i, key_end - i);
    const bool match = key.find('\\') == std::string_view::npos
                           ? key.substr(1, key.size() - 2) == name
                           : core::json::parse_strict(key).get_ref<const std::string&>() == name;
    const std::size_t value_start = skip_space(object, skip_space(object, key_end) + 1);  // past ':'
    const std::size_t value_end = skip_value(object, value_start);
    if (match) found = object.substr(value_start, value_end - value_start);
    i = skip_space(object, value_end) + 1;  // past ',' or '}'
  }
}

bool has_key_with_nul(const json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key.find('\0') != std::string::npos || has_key_with_nul(member)) return true;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (has_key_with_nul(element)) return true;
    }
  }
  return false;
}

}  // namespace

std::variant<Request, BadRequest> parse_request(std::string_view text) {
  json msg;
  try {
    // A repeated key keeps its last value, as in the page's own reader.
    msg = core::json::parse_strict(text, core::json::Duplicates::LastWins);
  } catch (const core::json::JsonError& e) {
    return BadRequest{std::string("IPC message is not valid JSON: ") + e.what()};
  }
  if (!msg.is_object()) return BadRequest{"IPC message is not a JSON object"};
  BadRequest bad;
  auto id = msg.find("id");
  if (id != msg.end() && id->is_number_unsigned()) {
    bad.has_id = true;
    bad.id = id->get<std::uint64_t>();
  } else {
    bad.message = "IPC message has no id";
    return bad;
  }
  auto kind = msg.find("kind");
  if (kind == msg.end() || *kind != "invoke") {
    bad.message = "IPC message kind is not invoke";
    return bad;
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    bad.message = "IPC message has no command name";
    return bad;
  }
  if (cmd->get_ref<const std::string&>().find('\0') != std::string::npos) {
    bad.message = "IPC message command name contains a NUL byte";
    return bad;
  }
  if (has_key_with_nul(msg)) {
    bad.message = "IPC message has a key that contains a NUL byte";
    return bad;
  }
  Request r;
  r.id = bad.id;
  r.cmd = cmd->get<std::string>();
  if (auto bytes = msg.find("bytes"); bytes != msg.end()) {
    if (!bytes->is_string()) {
      bad.message = "IPC byte payload is not base64 text";
      return bad;
    }
    auto raw = core::base64::decode_strict(bytes->get<std::string>());
    if (!raw) {
      bad.message = "IPC byte payload is not base64 text";
      return bad;
    }
    r.bytes_payload = true;
    r.body = std::move(*raw);
    return r;
  }
  // The argument text goes on as it came: the command's reader reads it.
  if (auto args = msg.find("args"); args != msg.end() && !args->is_null()) r.body = member_text(text, "args");
  return r;
}

std::string answer_message(std::uint64_t id, const commands::Answer& answer) {
  std::string out = "{\"kind\":\"answer\",\"id\":" + std::to_string(id) + ",\"type\":";
  switch (answer.kind) {
    case commands::Answer::Kind::Json:
      out += "\"json\",\"body\":";
      out += answer.body.empty() ? "null" : answer.body;
      break;
    case commands::Answer::Kind::Bytes:
      out += "\"bytes\",\"body\":";
      out += dump_json(core::base64::encode(answer.body));
      break;
    case commands::Answer::Kind::Error:
      out += "\"error\",\"body\":";
      out += answer.body.empty() ? "null" : answer.body;
      break;
  }
  out += "}";
  return out;
}

std::string error_message(std::uint64_t id, std::string_view text) {
  return answer_message(id, commands::Answer{commands::Answer::Kind::Error, dump_json(std::string(text))});
}

std::string event_message(std::string_view name, std::string_view payload_json) {
  std::string out = "{\"kind\":\"event\",\"event\":" + dump_json(std::string(name)) + ",\"payload\":";
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += "}";
  return out;
}

}  // namespace parlevo::ipc
