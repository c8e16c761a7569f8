// Messages of the cloud speech service: the records a server text frame is read
// into, and the classifier that decides which kind of message a frame is.
//
// Records are read from a parsed JSON object by key (members in ascending byte
// order of their keys, unknown keys skipped) or from a JSON array by position.
// Every failure is one line of text; nothing here throws out of
// parse_server_message.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/caption_token.h"

namespace parlevo::ruzado::protocol {

// One recognised piece of text: the page's token, read from the service's
// keys (the source language is the whole result's, so the token's own stays
// empty), with the service's soft endpoint mark.
struct TranscriptToken : core::CaptionToken {
  bool is_soft_endpoint = false;
};

// One recognition result.
struct TranscriptMessage {
  std::vector<TranscriptToken> tokens;
  std::optional<std::string> source_language;
  bool finished = false;
  bool endpoint = false;
  std::optional<double> final_proc_time_ms;
  std::optional<double> total_proc_time_ms;
  std::optional<double> final_audio_proc_ms;
  std::optional<double> total_audio_proc_ms;
  std::optional<std::uint32_t> stream_generation;
  std::optional<double> audio_offset_ms;
};

// The service's report of the session's state.
struct SessionStateMessage {
  std::string state;
  std::optional<std::string> request_id;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> active_ms;
  std::optional<std::uint64_t> accepted_audio_ms;
  std::optional<std::uint64_t> audio_offset_ms;
  std::optional<std::uint64_t> billable_seconds;
  std::optional<std::uint32_t> stream_generation;
  std::optional<bool> idempotent;
};

// Another running session of the same account.
struct ActiveSessionSummary {
  std::string session_id;
  std::optional<std::string> client_app;
  std::optional<std::string> mode;
  std::optional<std::string> source;
  std::optional<double> started_at_ms;
  std::optional<std::string> ip_address;
  std::optional<std::string> user_agent;
  std::optional<std::string> organization_id;
  std::optional<std::string> organization_name;
};

// The service's error code: a 16-bit number or a text.
struct ErrorCode {
  struct Number {
    std::uint16_t value;
    bool operator==(const Number&) const = default;
  };
  struct Text {
    std::string value;
    bool operator==(const Text&) const = default;
  };
  std::variant<Number, Text> value;

  bool is_number() const { return std::holds_alternative<Number>(value); }
  // The decimal digits of a number, or the text itself.
  std::string to_text() const;
  bool operator==(const ErrorCode&) const = default;
};

// An error reported by the service, or an active-sessions conflict.
struct ServerErrorMessage {
  std::optional<std::string> type;
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> request_id;
  std::vector<ActiveSessionSummary> sessions;
  ErrorCode error_code;
  std::string error_message;
  std::optional<std::string> org_error;
};

// A classified server message.
struct ServerMessage {
  struct Transcript {
    TranscriptMessage message;
  };
  struct Finished {
    TranscriptMessage message;
  };
  struct SessionState {
    SessionStateMessage message;
  };
  struct Error {
    ServerErrorMessage message;
  };
  struct Keepalive {};
  struct Unknown {
    std::shared_ptr<const nlohmann::json> value;  // never null
    // The value as compact JSON text.
    std::string to_json_text() const;
  };

  std::variant<Transcript, Finished, SessionState, Error, Keepalive, Unknown> value;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <typename T>
  const T& get() const {
    return std::get<T>(value);
  }
};

// Either a message or the one-line text of the failure.
struct ParseResult {
  std::optional<ServerMessage> message;
  std::string error;  // set when message is empty
  // The text is no JSON because a number in it is written NaN or Infinity.
  bool non_finite_number = false;

  bool ok() const { return message.has_value(); }
};

// Reads one WebSocket text frame. Never throws.
ParseResult parse_server_message(std::string_view text) noexcept;

// The latest audio time a result may name: `audio_sent_ms` plus this margin.
inline constexpr double kResultTimeMarginMs = 60'000;
// The first time in `message` (a token's start or end, or the audio processed)
// that no result of the audio sent so far can carry: not finite, negative, or
// more than the margin past `audio_sent_ms`. Nothing when every time is possible.
std::optional<double> impossible_time(const TranscriptMessage& message, double audio_sent_ms);

// Record readers over an already parsed value; the error is the reader's text.
core::Result<TranscriptToken> read_transcript_token(const nlohmann::json& value);
core::Result<TranscriptMessage> read_transcript_message(const nlohmann::json& value);
core::Result<SessionStateMessage> read_session_state_message(const nlohmann::json& value);
core::Result<ServerErrorMessage> read_server_error_message(const nlohmann::json& value);
core::Result<ActiveSessionSummary> read_active_session_summary(const nlohmann::json& value);
core::Result<ErrorCode> read_error_code(const nlohmann::json& value);

// A number gives its decimal text; a string, trimmed of white space, gives
// itself, or none when nothing remains; anything else gives none.
std::optional<std::string> deserialize_optional_string_like(const nlohmann::json& value);

}  // namespace parlevo::ruzado::protocol
