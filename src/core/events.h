// Named events with JSON payloads, sent from the back end to every window.
#pragma once

#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers the payload, given as compact JSON text, under `name` to all windows.
  // Must be callable from any thread.
  virtual void emit_text(std::string_view name, std::string payload_json) = 0;

  // A payload whose keys may be written in sorted order.
  void emit(std::string_view name, const nlohmann::json& payload);
  // A payload whose keys keep the order they were inserted in.
  void emit_ordered(std::string_view name, const nlohmann::ordered_json& payload);
};

// Keeps every emitted event, for tests.
class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON text
  };

  void emit_text(std::string_view name, std::string payload_json) override;

  std::vector<Event> events() const;
  std::vector<Event> named(std::string_view name) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// Drops every event.
class NullEventSink : public EventSink {
 public:
  void emit_text(std::string_view, std::string) override {}
};

}  // namespace parlevo::core
