// What a recording reports while it runs: its statistics once a second and
// each upload part as it is cut, through an event sink.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/events.h"
#include "core/record.h"

namespace parlevo::screen_recording {

enum class RecordingState { Recording, Paused, Stopping, Stopped, Error };

// "recording", "paused", "stopping", "stopped", "error" ("" past the last).
std::string_view wire_name(RecordingState state);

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

inline const auto& stats_fields() {
  using S = RecordingStats;
  namespace rec = core::record;
  static const auto d =
      rec::declare("RecordingStats", rec::field("recordingId", &S::recording_id).required(),
                   rec::field("state", &S::state).required(), rec::field("durationMs", &S::duration_ms).required(),
                   rec::field("fileSize", &S::file_size).required(),
                   rec::field("partsEmitted", &S::parts_emitted).required(), rec::field("error", &S::error));
  return d;
}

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

inline const auto& part_fields() {
  using P = PartEvent;
  namespace rec = core::record;
  static const auto d = rec::declare(
      "PartEvent", rec::field("recordingId", &P::recording_id).required(), rec::field("seq", &P::seq).required(),
      rec::field("path", &P::path).required(), rec::field("offset", &P::offset).required(),
      rec::field("size", &P::size).required(), rec::field("isLast", &P::is_last).required());
  return d;
}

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
