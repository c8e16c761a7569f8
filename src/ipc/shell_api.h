// The application handle the shell gives the commands.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "ipc/event_bus.h"

namespace parlevo::ipc {

class ShellHandle : public commands::AppHandle {
 public:
  using PostMain = std::function<void(std::function<void()>)>;
  ShellHandle(EventBus& bus, PostMain post_main, commands::WindowOps* windows)
      : bus_(bus), post_main_(std::move(post_main)), windows_(windows) {}

  core::EventSink& events() override { return bus_; }
  void emit_to(std::string_view window, std::string_view name, const nlohmann::json& payload) override {
    bus_.emit_to(window, name, payload);
  }
  void run_on_main(std::function<void()> task) override { post_main_(std::move(task)); }

  EventBus& bus() { return bus_; }
  commands::WindowOps* windows() override { return windows_; }

 private:
  EventBus& bus_;
  PostMain post_main_;
  commands::WindowOps* windows_;
};

}  // namespace parlevo::ipc
