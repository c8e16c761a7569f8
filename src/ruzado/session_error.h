// Why a connection or a session failed, how a service error becomes one, and
// how a key is kept out of every text that is logged or shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "ruzado/protocol.h"

namespace parlevo::ruzado::client {

struct SessionError {
  enum class Kind {
    WebSocketConnect,
    WebSocketSend,
    WebSocketReceive,
    AudioInit,
    JsonParse,
    Authentication,
    SchemaValidation,
    Timeout,
    ConnectionClosed,
  };

  Kind kind = Kind::WebSocketReceive;
  std::string text;                         // for ConnectionClosed: the close reason
  std::optional<std::uint16_t> close_code;  // ConnectionClosed only

  static SessionError make(Kind kind, std::string text);
  static SessionError connection_closed(std::optional<std::uint16_t> code, std::string reason);

  // "websocket connection failed: ...", "connection closed (Some(1000)): ...", ...
  std::string display() const;
  // The display text as the windows get it beside the code: a close leaves
  // out the reason the service wrote, which only the log keeps.
  std::string detail() const;
  // The stable name of the failure that the windows turn into a text of their
  // own: a code of the service ("NO_AUDIO_RECEIVED", "org_suspended"), a close
  // the user can act on ("session_replaced", "paused_session_timed_out"),
  // "no_microphone", else the kind ("audio_init", "connect_failed", ...).
  std::string code() const;
  // The ws-log category under which the failure is reported.
  std::string_view log_category() const;
  // Audio, authentication and schema failures end a session without reconnecting.
  bool is_fatal() const;

  bool operator==(const SessionError&) const = default;
};

// A step of a session that has no value of its own.
using SessionStatus = core::Result<core::Unit, SessionError>;

// First four bytes, "..." and last four bytes of a key longer than eight bytes,
// else "***"; a UTF-8 character is never cut.
std::string mask_api_key(std::string_view key);

// Every occurrence of `api_key` in `text` replaced by its masked form. Without a
// key (or with an empty one) the text is returned unchanged.
std::string sanitize_message(std::string_view text, const std::optional<std::string>& api_key);

// The session failure that an error message of the service stands for.
SessionError map_server_error(protocol::ServerErrorMessage message);

}  // namespace parlevo::ruzado::client
