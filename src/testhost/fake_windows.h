// The test host's windows: the configured windows held as plain records on
// one 1920 × 1080 monitor at scale 1, answering the shell's window commands
// as the desktop shell does, so that pages and the overlay commands run
// without a window system. Drags are recorded, never carried out.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_config/app_config.h"
#include "commands/registry.h"

namespace parlevo::testhost {

class FakeWindows : public commands::WindowOps {
 public:
  explicit FakeWindows(const std::vector<app_config::WindowConfig>& windows);

  std::vector<std::string> labels() override;

  // Every window's state and the drags asked for, as JSON text.
  std::string state_json();

 private:
  struct Window {
    std::string label;
    double x = 0, y = 0, width = 0, height = 0;
    bool visible = false, focused = false, minimized = false, fullscreen = false, always_on_top = false;
    bool ignores_cursor = false;
  };
  Window* find(std::string_view label);

  // One operation on one window, and the table of those the fake answers.
  struct Call;
  using Handler = commands::Reply (*)(const Call&);
  static const commands::WindowHandlers<Handler>& handlers();

 protected:
  std::optional<commands::Reply> run(std::string_view label, commands::WindowCommand command,
                                     const nlohmann::json& args) override;

 private:
  std::mutex mu_;
  std::vector<Window> windows_;
  std::vector<nlohmann::json> drags_;
};

}  // namespace parlevo::testhost
