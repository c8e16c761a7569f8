#include "core/events.h"

#include <nlohmann/json.hpp>

namespace parlevo::core {

void RecordingEventSink::emit(std::string_view name, const nlohmann::json& payload) {
  std::lock_guard lock(mu_);
  events_.push_back({std::string(name), payload.dump()});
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
