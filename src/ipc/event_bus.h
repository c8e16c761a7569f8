// Named events with JSON payloads between the back end and the pages, and
// between the pages themselves.
//
// Every page connection (a window's web view, a test-host WebSocket) is one
// endpoint with its window label. A page tells the bus which event names it
// listens to; an event reaches every endpoint that listens to its name (or,
// with emit_to, those of one window) and every back-end listener.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"

namespace parlevo::ipc {

class EventBus : public core::EventSink {
 public:
  using EndpointId = std::uint64_t;
  // Hands one event message (ipc::event_message) to the page. Called with the
  // bus's delivery lock held, so messages keep their order; it must only queue
  // the message and never call back into the bus.
  using Deliver = std::function<void(const std::string& message)>;
  using NativeListener = std::function<void(const nlohmann::json& payload)>;

  EndpointId attach(std::string label, Deliver deliver);
  void detach(EndpointId endpoint);
  // The page was replaced (reload, navigation): its listeners are gone.
  void reset_listeners(EndpointId endpoint);

  void listen(EndpointId endpoint, const std::string& event);
  void unlisten(EndpointId endpoint, const std::string& event);

  // Whether a page of window `label` listens to `event`.
  bool is_listening(std::string_view label, std::string_view event);

  std::uint64_t listen_native(std::string event, NativeListener listener);
  void unlisten_native(std::uint64_t id);

  // To every listening endpoint and every back-end listener; any thread.
  // `payload_json` is the payload's JSON text.
  void emit_text(std::string_view name, std::string payload_json) override;
  // To the listening endpoints of window `label` and every back-end listener.
  void emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload);

 private:
  struct Endpoint {
    std::string label;
    Deliver deliver;
    std::map<std::string, int, std::less<>> listening;  // event -> handler count
  };
  void send(const std::string* label, std::string_view name, const std::string& payload_json);

  std::mutex mu_;
  EndpointId next_endpoint_ = 1;
  std::uint64_t next_native_ = 1;
  std::map<EndpointId, Endpoint> endpoints_;
  std::map<std::uint64_t, std::pair<std::string, NativeListener>> natives_;
};

}  // namespace parlevo::ipc
