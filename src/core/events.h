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
  // Delivers `payload` under `name` to all windows. Must be callable from any thread.
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
};

// Keeps every emitted event, for tests.
class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON text
  };

  void emit(std::string_view name, const nlohmann::json& payload) override;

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
  void emit(std::string_view, const nlohmann::json&) override {}
};

}  // namespace parlevo::core
