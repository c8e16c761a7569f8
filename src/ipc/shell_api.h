// What the shell offers the rest of the program: the application handle the
// commands get, and the window operations for native code.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/registry.h"
#include "ipc/event_bus.h"

namespace parlevo::ipc {

// The windows, operated by the same command names and arguments as the
// pages' window service (Shell::window_service, platform/linux/shell/shell.h). Callable from
// any thread: the work runs on the UI thread, directly when already on it.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  // The window's answer, or nothing when `command` is unknown. A window that
  // does not exist answers the error "window not found: <label>".
  virtual std::optional<commands::Reply> call(std::string_view label, std::string_view command,
                                              const nlohmann::json& args) = 0;
  virtual std::vector<std::string> labels() = 0;
};

class ShellHandle : public commands::AppHandle {
 public:
  using PostMain = std::function<void(std::function<void()>)>;
  ShellHandle(EventBus& bus, PostMain post_main, WindowOps* windows)
      : bus_(bus), post_main_(std::move(post_main)), windows_(windows) {}

  core::EventSink& events() override { return bus_; }
  void emit_to(std::string_view window, std::string_view name, const nlohmann::json& payload) override {
    bus_.emit_to(window, name, payload);
  }
  void run_on_main(std::function<void()> task) override { post_main_(std::move(task)); }

  EventBus& bus() { return bus_; }
  // Null where there are no windows (the test host).
  WindowOps* windows() { return windows_; }

 private:
  EventBus& bus_;
  PostMain post_main_;
  WindowOps* windows_;
};

}  // namespace parlevo::ipc
