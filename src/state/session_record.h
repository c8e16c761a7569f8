// What a main page that loads during a live session needs to show it again,
// and what saves a session whose page is gone: the session's start, its last
// connection status and its tokens as the windows received them. The
// session's events pass through the record on their way to the windows.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"

namespace parlevo::state {

class SessionRecord : public core::EventSink {
 public:
  struct Snapshot {
    std::optional<std::int64_t> started_at_ms;
    std::string status = "disconnected";  // the last "connection-status"
    std::string detail;
    std::vector<std::string> final_tokens;  // compact JSON texts, in arrival order
    std::vector<std::string> provisional_tokens;
  };

  // A new session starts: what the one before left goes.
  void begin(std::int64_t started_at_ms);
  // The sink a session emits into: the record, passing every event on to
  // `windows` (the first one given).
  core::EventSink& passing_to(core::EventSink& windows);
  void emit_text(std::string_view name, std::string payload_json) override;

  Snapshot snapshot() const;

 private:
  void note(std::string_view name, const std::string& payload_json);

  mutable std::mutex mu_;
  core::EventSink* windows_ = nullptr;
  Snapshot s_;
};

}  // namespace parlevo::state
