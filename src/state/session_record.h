// What a main page that loads during a live session needs to show it again,
// and what the program files the session with when it ends: the session's
// start, the owner and settings it started with, its last connection status,
// its tokens as the windows received them and the one history entry its
// saves go into. The session's events pass through the record on their way
// to the windows.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/caption_token.h"
#include "core/events.h"

namespace parlevo::state {

// What a session is filed with, as the settings were when it started.
struct SessionStart {
  std::int64_t started_at_ms = 0;
  std::optional<std::string> owner_id = std::nullopt;  // the history owner at the start
  std::string source = "microphone";
  std::string mode = "transcribe_only";
  std::optional<std::string> target_language = std::nullopt;
};

class SessionRecord : public core::EventSink {
 public:
  struct Snapshot {
    std::uint64_t generation = 0;  // counts the sessions begun
    std::optional<std::int64_t> started_at_ms;
    SessionStart start;
    std::string status = "disconnected";  // the last "connection-status"
    std::string detail;
    // Compact JSON texts, by start time (tokens of one start in arrival
    // order; a token without a start after those before it).
    std::vector<std::string> final_tokens;
    std::vector<std::string> provisional_tokens;
    // The history entry the session was first saved in: every later save of
    // the session, the page's and the program's, goes into it.
    std::optional<std::string> entry_id;
    // The session's saved audio ("session-audio-recording-saved"), JSON text.
    std::optional<std::string> audio_saved;
  };

  // A new session starts: what the one before left goes.
  void begin(SessionStart start);
  // The sink a session emits into: the record, passing every event on to
  // `windows` (the first one given).
  core::EventSink& passing_to(core::EventSink& windows);
  void emit_text(std::string_view name, std::string payload_json) override;
  // The entry of the session `generation`; nothing once another session began.
  void set_entry(std::uint64_t generation, std::string entry_id);
  // The history's owner became known: a session begun before it was (the page
  // had not yet said whose history this is) is that owner's. One begun under
  // an owner keeps it.
  void learn_owner(const std::string& owner_id);

  // What a page that comes back after its window stopped is told once (JSON
  // text): set when the program filed the session the page left.
  void set_notice(std::string notice_json);
  std::optional<std::string> take_notice();

  Snapshot snapshot() const;

 private:
  void note(std::string_view name, const std::string& payload_json);
  void keep_final(const nlohmann::json& token);

  mutable std::mutex mu_;
  core::EventSink* windows_ = nullptr;
  Snapshot s_;
  core::FinalTokenOrder final_order_;  // where each of s_.final_tokens stands
  std::optional<std::string> notice_;
};

}  // namespace parlevo::state
