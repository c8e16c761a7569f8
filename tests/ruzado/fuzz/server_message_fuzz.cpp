// Feeds arbitrary frames to the server message classifier. It must return a
// message or a failure text for every input; whatever it returns must be usable
// by the connection loop (written back as JSON, mapped to a session error).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "ruzado/context.h"
#include "ruzado/protocol.h"
#include "ruzado/session_error.h"
#include "ruzado/token_event.h"

using namespace parlevo::ruzado;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const protocol::ParseResult r = protocol::parse_server_message(text);
  if (!r.ok()) {
    if (r.error.empty()) __builtin_trap();
  } else if (r.message->is<protocol::ServerMessage::Unknown>()) {
    (void)r.message->get<protocol::ServerMessage::Unknown>().to_json_text();
  } else if (r.message->is<protocol::ServerMessage::Error>()) {
    (void)client::map_server_error(r.message->get<protocol::ServerMessage::Error>().message).display();
  } else if (r.message->is<protocol::ServerMessage::Transcript>()) {
    const auto& m = r.message->get<protocol::ServerMessage::Transcript>().message;
    for (const auto& t : m.tokens) {
      (void)client::TranscriptTokenEvent::from_token(t, m.source_language).to_json().dump();
    }
  }

  // The same bytes as a user's recognition context.
  const auto context = client::parse_context_config(text, "vi");
  (void)client::build_local_initial_prompt(context ? &*context : nullptr);
  return 0;
}
