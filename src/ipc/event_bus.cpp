/*
 * Keeps the page endpoints and the back-end listeners in maps behind one mutex and passes each
 * event to those registered for its name. Both emit functions end in send, which delivers to pages
 * under the lock and calls back-end listeners after releasing it. An endpoint has to be attached
 * before listen has any effect on it; an unknown id is ignored.
 */
#include "ipc/event_bus.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "ipc/ipc.h"

namespace parlevo::ipc {

EventBus::EndpointId EventBus::attach(std::string label, Deliver deliver) {
  std::lock_guard lock(mu_);
  EndpointId id = next_endpoint_++;
  endpoints_.emplace(id, Endpoint{std::move(label), std::move(deliver), {}});
  return id;
}

void EventBus::detach(EndpointId endpoint) {
  std::lock_guard lock(mu_);
  endpoints_.erase(endpoint);
}

void EventBus::reset_listeners(EndpointId endpoint) {
  std::lock_guard lock(mu_);
  if (auto it = endpoints_.find(endpoint); it != endpoints_.end()) it->second.listening.clear();
}

void EventBus::listen(EndpointId endpoint, const std::string& event) {
  std::lock_guard lock(mu_);
  // The first listen creates the entry at 0 and raises it to 1; each further handler for the same
  // event adds one.
  if (auto it = endpoints_.find(endpoint); it != endpoints_.end()) ++it->second.listening[event];
}

bool EventBus::is_listening(std::string_view label, std::string_view event) {
  std::lock_guard lock(mu_);
  for (const auto& [id, endpoint] : endpoints_) {
    if (endpoint.label == label && endpoint.listening.find(event) != endpoint.listening.end()) return true;
  }
  return false;
}

void EventBus::unlisten(EndpointId endpoint, const std::string& event) {
  std::lock_guard lock(mu_);
  auto it = endpoints_.find(endpoint);
  if (it == endpoints_.end()) return;
  auto l = it->second.listening.find(event);
  // With two handlers the first unlisten leaves 1 and the second reaches 0 and erases the entry.
  // It has to go, since send and is_listening test only whether the entry exists, not its count.
  if (l != it->second.listening.end() && --l->second <= 0) it->second.listening.erase(l);
}

std::uint64_t EventBus::listen_native(std::string event, NativeListener listener) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_native_++;
  natives_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void EventBus::unlisten_native(std::uint64_t id) {
  std::lock_guard lock(mu_);
  natives_.erase(id);
}

void EventBus::emit_text(std::string_view name, std::string payload_json) { send(nullptr, name, payload_json); }

void EventBus::emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload) {
  std::string target(label);
  send(&target, name, core::json::write(payload));
}

// A null `label` means every window. The label narrows only the endpoints; back-end listeners are
// chosen by event name alone. They are copied out under the lock, so one that is removed meanwhile
// by unlisten_native can still get this event.
void EventBus::send(const std::string* label, std::string_view name, const std::string& payload_json) {
  std::vector<NativeListener> natives;
  {
    std::lock_guard lock(mu_);
    std::string message;
    for (auto& [id, ep] : endpoints_) {
      if (label && ep.label != *label) continue;
      if (ep.listening.find(name) == ep.listening.end()) continue;
      // Built at the first match and reused for the rest, so an event without a listening page
      // costs no message.
      if (message.empty()) message = ipc::event_message(name, payload_json);
      ep.deliver(message);
    }
    for (auto& [id, entry] : natives_)
      if (entry.first == name) natives.push_back(entry.second);
  }
  if (natives.empty()) return;
  // Outside the lock: a back-end listener may emit in turn.
  nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  // Parsing runs without exceptions, so text that is not JSON reaches back-end listeners as null.
  if (payload.is_discarded()) payload = nullptr;
  for (auto& listener : natives) listener(payload);
}

}  // namespace parlevo::ipc
