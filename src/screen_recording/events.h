// What a recording reports while it runs: its statistics once a second and
// each upload part as it is cut, through an event sink.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/events.h"

namespace parlevo::screen_recording {

enum class RecordingState { Recording, Paused, Stopping, Stopped, Error };

// "recording", "paused", "stopping", "stopped", "error".
std::string_view state_name(RecordingState state);

struct RecordingStats {
  std::string recording_id;
  RecordingState state = RecordingState::Recording;
  std::uint64_t duration_ms = 0;
  std::uint64_t file_size = 0;
  std::uint32_t parts_emitted = 0;
  // The display form of the pending error.
  std::optional<std::string> error;
  bool operator==(const RecordingStats&) const = default;
};

nlohmann::ordered_json to_json(const RecordingStats& stats);

struct PartEvent {
  std::string recording_id;
  std::uint32_t seq = 0;
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool is_last = false;
  bool operator==(const PartEvent&) const = default;
};

nlohmann::ordered_json to_json(const PartEvent& part);

// Shared by the engine and its statistics thread: called from either.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit_stats(const RecordingStats& stats) = 0;
  virtual void emit_part(const PartEvent& part) = 0;
};

inline constexpr const char* kStatsEvent = "screen-recording-stats";
inline constexpr const char* kPartEvent = "screen-recording-part";

// Sends both to every window as "screen-recording-stats" and
// "screen-recording-part".
class UiEventSink : public EventSink {
 public:
  explicit UiEventSink(core::EventSink& events) : events_(events) {}
  void emit_stats(const RecordingStats& stats) override;
  void emit_part(const PartEvent& part) override;

 private:
  core::EventSink& events_;
};

}  // namespace parlevo::screen_recording
