// The messages between a page and the program, the same for the web view's
// message handler and the test host's WebSocket.
//
// Page -> program (JSON text):
//   {"kind":"invoke","id":<unsigned>,"cmd":"<name>","args":{...}}
//   {"kind":"invoke","id":<unsigned>,"cmd":"<name>","bytes":"<base64>"}   (raw byte payload)
// Program -> page (JSON text):
//   {"kind":"answer","id":<id>,"type":"json","body":<value>}
//   {"kind":"answer","id":<id>,"type":"bytes","body":"<base64>"}
//   {"kind":"answer","id":<id>,"type":"error","body":<rejection value>}
//   {"kind":"event","event":"<name>","payload":<value>}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/dispatch.h"
#include "core/result.h"

namespace parlevo::ipc {

struct Request {
  std::uint64_t id = 0;
  commands::Call call;  // the name and the arguments, parsed; the bridge adds the caller
};

struct BadRequest {
  std::string message;
  bool has_id = false;  // the message carried a usable id: answer it with the error
  std::uint64_t id = 0;
};

// Reads the message once: a repeated key keeps its last value, as in the
// page's own reader; a key repeated inside the arguments is left to the
// command's reader to refuse (Call::args_fault).
core::Result<Request, BadRequest> parse_request(std::string_view text);

std::string answer_message(std::uint64_t id, const commands::Answer& answer);
std::string error_message(std::uint64_t id, std::string_view text);
// `payload_json` is the payload's JSON text; empty means null.
std::string event_message(std::string_view name, std::string_view payload_json);

}  // namespace parlevo::ipc
