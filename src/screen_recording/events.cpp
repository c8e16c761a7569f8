/*
 * Turns statistics and part events into ordered JSON from their field declarations and sends each
 * under its own event name.
 */
#include "screen_recording/events.h"

#include <array>

namespace parlevo::screen_recording {

std::string_view wire_name(RecordingState state) {
  // The names follow the order of RecordingState's enumerators, so a new state needs its name at
  // the same place.
  static constexpr std::array<std::string_view, 5> kNames = {"recording", "paused", "stopping", "stopped", "error"};
  return core::record::name_in(state, kNames);
}

nlohmann::ordered_json to_json(const RecordingStats& s) {
  return core::record::write<nlohmann::ordered_json>(stats_fields(), s);
}

nlohmann::ordered_json to_json(const PartEvent& p) {
  return core::record::write<nlohmann::ordered_json>(part_fields(), p);
}

void UiEventSink::emit_stats(const RecordingStats& stats) { events_.emit_ordered(kStatsEvent, to_json(stats)); }

void UiEventSink::emit_part(const PartEvent& part) { events_.emit_ordered(kPartEvent, to_json(part)); }

}  // namespace parlevo::screen_recording
