/*
 * Converts between the JSON text exchanged with pages and the program's own requests, answers and
 * events. Incoming text is parsed once and checked step by step, and the first failed check ends
 * the reading with a BadRequest. Outgoing messages are assembled as strings, with bodies that are
 * already JSON inserted unchanged.
 */
#include "ipc/ipc.h"

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/json.h"

namespace parlevo::ipc {

using nlohmann::json;

namespace {

// Descends through objects and arrays to any depth. Only keys are tested; a NUL inside a string
// value passes.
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

core::Result<Request, BadRequest> parse_request(std::string_view text) {
  core::json::MemberFaults faults;
  auto parsed = core::json::parse_members(text, faults);
  if (!parsed) return core::err(BadRequest{"IPC message is not valid JSON: " + parsed.error()});
  json msg = std::move(parsed).value();
  if (!msg.is_object()) return core::err(BadRequest{"IPC message is not a JSON object"});
  BadRequest bad;
  auto id = msg.find("id");
  // The id is read before the other members, so every later failure can be answered under it. A
  // negative, fractional or string id counts as none.
  if (id != msg.end() && id->is_number_unsigned()) {
    bad.has_id = true;
    bad.id = id->get<std::uint64_t>();
  } else {
    bad.message = "IPC message has no id";
    return core::err(std::move(bad));
  }
  auto kind = msg.find("kind");
  // A `kind` that is not a string also compares unequal and is refused here.
  if (kind == msg.end() || *kind != "invoke") {
    bad.message = "IPC message kind is not invoke";
    return core::err(std::move(bad));
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    bad.message = "IPC message has no command name";
    return core::err(std::move(bad));
  }
  if (cmd->get_ref<const std::string&>().find('\0') != std::string::npos) {
    bad.message = "IPC message command name contains a NUL byte";
    return core::err(std::move(bad));
  }
  // Covers the whole message, not just the arguments.
  if (has_key_with_nul(msg)) {
    bad.message = "IPC message has a key that contains a NUL byte";
    return core::err(std::move(bad));
  }
  Request r;
  r.id = bad.id;
  r.call.command = cmd->get<std::string>();
  // The byte length of the entire message text, not of the arguments alone.
  r.call.message_size = text.size();
  // A "bytes" member takes precedence: the function returns from this branch, so "args" beside it
  // is not used.
  if (auto bytes = msg.find("bytes"); bytes != msg.end()) {
    if (!bytes->is_string()) {
      bad.message = "IPC byte payload is not base64 text";
      return core::err(std::move(bad));
    }
    auto raw = core::base64::decode_strict(bytes->get<std::string>());
    if (!raw) {
      bad.message = "IPC byte payload is not base64 text";
      return core::err(std::move(bad));
    }
    r.call.bytes_payload = true;
    r.call.bytes = std::move(*raw);
    return r;
  }
  // Absent or null arguments leave `call.args` as it was default-constructed.
  if (auto args = msg.find("args"); args != msg.end() && !args->is_null()) {
    r.call.args = std::move(*args);
    // Faults are looked up by top-level member name; only the one for "args" travels with the
    // call.
    if (auto fault = faults.find("args"); fault != faults.end()) r.call.args_fault = std::move(fault->second);
  }
  return r;
}

// Json and Error bodies must already be JSON text, as they are spliced in unquoted, whereas a
// Bytes body is raw and gets encoded and quoted here. An empty Json body for id 7 gives
// {"kind":"answer","id":7,"type":"json","body":null}.
std::string answer_message(std::uint64_t id, const commands::Answer& answer) {
  std::string out = "{\"kind\":\"answer\",\"id\":" + std::to_string(id) + ",\"type\":";
  switch (answer.kind) {
    case commands::Answer::Kind::Json:
      out += "\"json\",\"body\":";
      out += answer.body.empty() ? "null" : answer.body;
      break;
    case commands::Answer::Kind::Bytes:
      out += "\"bytes\",\"body\":";
      out += core::json::quote(core::base64::encode(answer.body));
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
  // Quoting makes the plain text a JSON string, which the Error branch of answer_message needs.
  return answer_message(id, commands::Answer{commands::Answer::Kind::Error, core::json::quote(text)});
}

std::string event_message(std::string_view name, std::string_view payload_json) {
  std::string out = "{\"kind\":\"event\",\"event\":" + core::json::quote(name) + ",\"payload\":";
  // An empty payload would leave nothing after the colon and break the JSON, hence null.
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += "}";
  return out;
}

}  // namespace parlevo::ipc
