#include "ipc/ipc.h"

#include <nlohmann/json.hpp>

#include "core/base64.h"

namespace parlevo::ipc {

using nlohmann::json;

std::string dump_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::variant<Request, BadRequest> parse_request(std::string_view text) {
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return BadRequest{"IPC message is not a JSON object"};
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
  if (auto args = msg.find("args"); args != msg.end() && !args->is_null()) r.body = dump_json(*args);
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
