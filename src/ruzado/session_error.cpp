/*
 * Builds session errors and derives from their kind and text everything shown or decided about
 * them: the display line, the stable code, the log category and whether they are fatal. Errors
 * reported by the service enter through map_server_error, which picks the kind; code() later reads
 * the kind and text back, so the two must agree on how the text is formed. A separate helper masks
 * the API key in text.
 */
#include "ruzado/session_error.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.h"
#include "core/unicode.h"

namespace parlevo::ruzado::client {
namespace {

using Kind = SessionError::Kind;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Read in both directions: map_server_error finds the kind for a code, and code() recognises the
// pair again. The array size must match the entries, since a spare one would hold an empty code
// that an empty message code would match.
constexpr std::array<std::pair<std::string_view, Kind>, 8> kServiceCodes{{
    {"SESSION_ENDED", Kind::WebSocketReceive},
    {"INVALID_CONFIG", Kind::SchemaValidation},
    {"CONFIG_REQUIRED", Kind::SchemaValidation},
    {"AUDIO_RATE_LIMIT", Kind::WebSocketReceive},
    {"NO_AUDIO_RECEIVED", Kind::SchemaValidation},
    {"BILLING_CHECK_FAILED", Kind::WebSocketReceive},
    {"CLOSE_SESSIONS_FAILED", Kind::WebSocketReceive},
    {"UPSTREAM_CONNECT_FAILED", Kind::WebSocketReceive},
}};

// An organisation code of the account service: "org_" and lower-case words.
bool is_org_code(std::string_view text) {
  // Digits pass as well. At least one character must follow the prefix, so "org_" alone fails.
  if (text.size() < 5 || text.size() > 64 || text.substr(0, 4) != "org_") return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

SessionError SessionError::make(Kind kind, std::string text) {
  SessionError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// This is the factory that fills in close_code; display, detail and code read it only for this
// kind.
SessionError SessionError::connection_closed(std::optional<std::uint16_t> code, std::string reason) {
  SessionError e;
  e.kind = Kind::ConnectionClosed;
  e.text = std::move(reason);
  e.close_code = code;
  return e;
}

std::string SessionError::display() const {
  switch (kind) {
    case Kind::WebSocketConnect:
      return "websocket connection failed: " + text;
    case Kind::WebSocketSend:
      return "websocket send failed: " + text;
    case Kind::WebSocketReceive:
      return "websocket receive failed: " + text;
    case Kind::AudioInit:
      return "audio initialization failed: " + text;
    case Kind::JsonParse:
      return "json parsing failed: " + text;
    case Kind::Authentication:
      return "authentication failed: " + text;
    case Kind::SchemaValidation:
      return "schema validation failed: " + text;
    case Kind::Timeout:
      return "timeout: " + text;
    case Kind::ConnectionClosed: {
      const std::string code = close_code ? "Some(" + std::to_string(*close_code) + ")" : std::string("None");
      return "connection closed (" + code + "): " + text;
    }
  }
  return text;
}

// Differs from display only for a closed connection, where the close reason is left out:
// "connection closed (Some(4000))", or "None" in place of the number when there was no code.
std::string SessionError::detail() const {
  if (kind != Kind::ConnectionClosed) return display();
  return "connection closed (" + (close_code ? "Some(" + std::to_string(*close_code) + ")" : std::string("None")) + ")";
}

std::string SessionError::code() const {
  // Matches only when the text is the bare code, so INVALID_CONFIG comes back as itself, while any
  // other SchemaValidation text gives "config_rejected" below.
  for (const auto& [service_code, service_kind] : kServiceCodes) {
    if (kind == service_kind && text == service_code) return text;
  }
  switch (kind) {
    case Kind::WebSocketConnect:
      return "connect_failed";
    case Kind::WebSocketSend:
    case Kind::WebSocketReceive:
      return "connection_lost";
    case Kind::AudioInit:
      // Searches inside the text because restart errors wrap the capture's own message in a longer
      // sentence. Rewording that phrase where it is produced would turn the result into
      // "audio_init".
      return contains(text, "No microphone input device found") ? "no_microphone" : "audio_init";
    case Kind::JsonParse:
      return "service_reply_unreadable";
    case Kind::Authentication:
      // map_server_error checks only the "org_" prefix, so the full form is tested here;
      // "org_Seat" is an Authentication error but gives "authentication".
      return is_org_code(text) ? text : "authentication";
    case Kind::SchemaValidation:
      return "config_rejected";
    case Kind::Timeout:
      return "service_silent";
    case Kind::ConnectionClosed:
      // An absent close code equals neither number and falls through to "connection_closed".
      if (close_code == 4000) return "session_replaced";
      if (close_code == 4002) return "paused_session_timed_out";
      return "connection_closed";
  }
  return "connection_lost";
}

std::string_view SessionError::log_category() const {
  switch (kind) {
    case Kind::WebSocketConnect:
    case Kind::WebSocketSend:
    case Kind::WebSocketReceive:
      return "connection";
    case Kind::AudioInit:
      return "audio";
    case Kind::JsonParse:
      return "schema";
    case Kind::Authentication:
      return "auth";
    case Kind::SchemaValidation:
      return "schema";
    case Kind::Timeout:
      return "timeout";
    case Kind::ConnectionClosed:
      return "close";
  }
  return "connection";
}

bool SessionError::is_fatal() const {
  return kind == Kind::AudioInit || kind == Kind::Authentication || kind == Kind::SchemaValidation;
}

std::string mask_api_key(std::string_view key) { return core::text::mask_key(key); }

std::string sanitize_message(std::string_view text, const std::optional<std::string>& api_key) {
  // An empty key would match everywhere; it counts as no key.
  if (!api_key || api_key->empty()) return std::string(text);
  const std::string& key = *api_key;
  const std::string masked = mask_api_key(key);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(key, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out += masked;
    // The search resumes after the replaced key and runs over the input, not the output, so the
    // inserted mask is never scanned and the loop always advances.
    from = at + key.size();
  }
  out.append(text.substr(from));
  return out;
}

// Three sources are tried in order: the organisation error, a code from the table, then the
// general error code. The first two keep the bare code as the text, which code() relies on; the
// last joins message and code, as in "Denied (401)".
SessionError map_server_error(protocol::ServerErrorMessage message) {
  if (message.org_error && message.org_error->size() >= 4 && message.org_error->compare(0, 4, "org_") == 0) {
    return SessionError::make(Kind::Authentication, std::move(*message.org_error));
  }

  if (message.code) {
    for (const auto& [code, kind] : kServiceCodes) {
      if (*message.code == code) return SessionError::make(kind, std::move(*message.code));
    }
  }

  const std::string code_text = message.error_code.to_text();
  std::string text = message.error_message + " (" + code_text + ")";
  const std::string lower = core::unicode::to_lower(code_text);
  // Stays empty for a text code, so a text "401" matches none of the number tests below and keeps
  // the default kind.
  std::optional<std::uint16_t> number;
  if (const auto* n = std::get_if<protocol::ErrorCode::Number>(&message.error_code.value)) {
    number = n->value;
  }

  Kind kind = Kind::WebSocketReceive;
  // The order decides when several words match: "invalid_api_key" contains both "api_key" and
  // "invalid", and becomes Authentication because that test comes first. What matches nothing
  // stays WebSocketReceive, which is_fatal does not count as fatal.
  if (number == 401 || number == 403 || contains(lower, "auth") || contains(lower, "api_key")) {
    kind = Kind::Authentication;
  } else if (number == 400 || number == 422 || contains(lower, "invalid") || contains(lower, "validation") ||
             contains(lower, "schema")) {
    kind = Kind::SchemaValidation;
  } else if (number == 408 || contains(lower, "timeout")) {
    kind = Kind::Timeout;
  }
  return SessionError::make(kind, std::move(text));
}

}  // namespace parlevo::ruzado::client
