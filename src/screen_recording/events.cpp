#include "screen_recording/events.h"

#include <array>

namespace parlevo::screen_recording {

std::string_view state_name(RecordingState state) {
  static constexpr std::array<std::string_view, 5> kNames = {"recording", "paused", "stopping", "stopped", "error"};
  return kNames[static_cast<std::size_t>(state)];
}

nlohmann::ordered_json to_json(const RecordingStats& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["recordingId"] = s.recording_id;
  j["state"] = std::string(state_name(s.state));
  j["durationMs"] = s.duration_ms;
  j["fileSize"] = s.file_size;
  j["partsEmitted"] = s.parts_emitted;
  j["error"] = s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json to_json(const PartEvent& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["recordingId"] = p.recording_id;
  j["seq"] = p.seq;
  j["path"] = p.path;
  j["offset"] = p.offset;
  j["size"] = p.size;
  j["isLast"] = p.is_last;
  return j;
}

void UiEventSink::emit_stats(const RecordingStats& stats) { events_.emit_ordered(kStatsEvent, to_json(stats)); }

void UiEventSink::emit_part(const PartEvent& part) { events_.emit_ordered(kPartEvent, to_json(part)); }

}  // namespace parlevo::screen_recording
