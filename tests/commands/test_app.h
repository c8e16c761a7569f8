// An application handle for command tests: events are kept, main-thread tasks
// run at once, one-window events are dropped.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "commands/registry.h"
#include "core/events.h"

namespace parlevo::commands {

class TestApp : public AppHandle {
 public:
  core::EventSink& events() override { return sink; }
  void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
  void run_on_main(std::function<void()> task) override { task(); }
  core::RecordingEventSink sink;
};

}  // namespace parlevo::commands
