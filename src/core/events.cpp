/*
 * Turns JSON payloads into text and passes them to emit_text, the one method a sink must supply.
 * The recording sink stores name and text in order of arrival. One mutex guards its list, and
 * readers get copies, so a returned list stays valid while other threads emit.
 */
#include "core/events.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace parlevo::core {

void EventSink::emit(std::string_view name, const nlohmann::json& payload) { emit_text(name, json::write(payload)); }

void EventSink::emit_ordered(std::string_view name, const nlohmann::ordered_json& payload) {
  emit_text(name, json::write(payload));
}

void RecordingEventSink::emit_text(std::string_view name, std::string payload_json) {
  std::lock_guard lock(mu_);
  events_.push_back({std::string(name), std::move(payload_json)});
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<RecordingEventSink::Event> RecordingEventSink::named(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

}  // namespace parlevo::core
